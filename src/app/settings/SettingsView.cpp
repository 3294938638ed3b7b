#include "app/settings/SettingsView.h"

#include "app/settings/GeneralPane.h"
#include "app/shell/HotkeyManager.h"

#include <QIcon>
#include <QLayout>
#include <QTabWidget>
#include <QVBoxLayout>

namespace talvoro {

namespace {
constexpr int windowWidth = 560;
}

SettingsView::SettingsView(TranscriptViewModel& transcripts, QWidget* parent)
    : SettingsView(transcripts, HotkeyManager::shared(), parent)
{
}

SettingsView::SettingsView(TranscriptViewModel& transcripts, HotkeyManager& hotkeys, QWidget* parent)
    : QWidget(parent, Qt::Window), transcripts_(transcripts)
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(tr("Settings"));
    // The settings wear the application's indigo accent.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, QColor(0x58, 0x56, 0xd6));
    setPalette(tinted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the size its content asks for: the width below and the
    // height of the tab on show, also when a pane grows or shrinks.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    tabs_ = new QTabWidget(this);
    tabs_->setAccessibleName(tr("Settings"));
    tabs_->setFixedWidth(windowWidth);
    general_ = new GeneralPane(hotkeys, tabs_);
    tabs_->addTab(general_, QIcon(QStringLiteral(":/icons/settings-general.svg")), tr("General"));
    tabs_->addTab(new QWidget(tabs_), QIcon(QStringLiteral(":/icons/settings-whisper.svg")), tr("Whisper"));
    tabs_->addTab(new QWidget(tabs_), QIcon(QStringLiteral(":/icons/settings-claude.svg")), tr("Claude"));
    tabs_->addTab(new QWidget(tabs_), QIcon(QStringLiteral(":/icons/settings-updates.svg")), tr("Updates"));
    layout->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, &SettingsView::fitHeightToCurrentTab);
    fitHeightToCurrentTab();
}

void SettingsView::fitHeightToCurrentTab()
{
    // Only the tab on show counts towards the height; the hidden ones are
    // ignored by the tab widget's size hint.
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* page = tabs_->widget(i);
        const auto policy = i == tabs_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(policy, policy);
    }
    tabs_->updateGeometry();
    if (layout())
        layout()->activate();
}

} // namespace talvoro
