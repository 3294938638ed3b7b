#pragma once
// The one settings window: General, Whisper, Claude and Updates.
#include <QWidget>

class QTabWidget;

namespace talvoro {

class TranscriptViewModel;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(TranscriptViewModel& transcripts, QWidget* parent = nullptr);

private:
    TranscriptViewModel& transcripts_;
    QTabWidget* tabs_ = nullptr;
};

} // namespace talvoro
