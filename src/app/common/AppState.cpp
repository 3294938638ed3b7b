/*
 * Maps the tab enum to and from its stored text and holds the current tab, signalling only on a
 * real change.
 */
#include "app/common/AppState.h"

namespace talvoro {

QString rawValue(AppTab tab)
{
    switch (tab) {
    case AppTab::record: return QStringLiteral("record");
    case AppTab::transcripts: return QStringLiteral("transcripts");
    }
    // Reached only for a value outside the enum; the empty text matches no tab on the way back.
    return {};
}

std::optional<AppTab> appTabFromRawValue(const QString& text)
{
    for (AppTab tab : {AppTab::record, AppTab::transcripts})
        if (rawValue(tab) == text) return tab;
    return std::nullopt;
}

AppState::AppState(QObject* parent) : QObject(parent) {}

void AppState::setTab(AppTab tab)
{
    if (tab == tab_) return;
    tab_ = tab;
    emit tabChanged(tab_);
}

} // namespace talvoro
