#include "app/settings/SettingsView.h"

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
    for (const QString& name : {tr("General"), tr("Whisper"), tr("Claude"), tr("Updates")})
        tabs_->addTab(new QWidget(tabs_), name);
    layout->addWidget(tabs_);
    resize(560, 400);
}

} // namespace talvoro
