#include "app/settings/SettingsView.h"

#include "app/settings/ClaudePane.h"
#include "app/settings/UpdatesPane.h"
#include "app/settings/WhisperPane.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace talvoro {

SettingsView::SettingsView(TranscriptViewModel& transcripts, QWidget* parent)
    : QWidget(parent, Qt::Window), transcripts_(transcripts)
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(tr("Settings"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setAccessibleName(tr("Settings"));
    tabs_->addTab(new QWidget(tabs_), tr("General"));
    tabs_->addTab(new WhisperPane(transcripts_, tabs_), tr("Whisper"));
    tabs_->addTab(new ClaudePane(tabs_), tr("Claude"));
    tabs_->addTab(new UpdatesPane(tabs_), tr("Updates"));
    layout->addWidget(tabs_);
    resize(560, 400);
}

} // namespace talvoro
