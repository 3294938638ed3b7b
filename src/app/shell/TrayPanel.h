#pragma once
// The panel that opens from the tray icon: while idle it starts a recording,
// lists the three newest recordings, opens the main window and quits; while
// recording it shows the title, the time and a level meter, with Stop,
// Pause/Resume and Open. Everything is read from the shared models.
#include "app/shortcut/ShortcutStatus.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace talvoro {

class AppState;
class LevelBars;
class MenuRow;
class RecordingViewModel;
class TranscriptModels;

class TrayPanel : public QFrame {
    Q_OBJECT
public:
    TrayPanel(AppState& appState, RecordingViewModel& recording, TranscriptModels& transcripts,
              QWidget* parent = nullptr);

    void setShortcutStatus(const ShortcutStatus& status);
    // Shows the panel with its top edge near `anchor` (the tray icon), kept
    // on the screen.
    void popupAt(const QRect& anchor);

    LevelBars* meter() const { return meter_; }
    MenuRow* startRow() const { return startRow_; }
    bool showsRecordingContent() const;

signals:
    void openMainWindowRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* buildIdle();
    QWidget* buildRecording();
    void rebuildRecents();
    void refresh();
    void refreshHints();
    void openRecording(const QString& id);
    void open();
    QWidget* divider(QWidget* parent);
    MenuRow* commandRow(const QString& title, const QString& key, QWidget* parent);

    AppState& appState_;
    RecordingViewModel& recording_;
    TranscriptModels& transcripts_;
    ShortcutStatus shortcut_;
    QStackedWidget* pages_ = nullptr;
    QVBoxLayout* recentLayout_ = nullptr;
    QWidget* recentBox_ = nullptr;
    MenuRow* startRow_ = nullptr;
    QLabel* startText_ = nullptr;
    QLabel* startHint_ = nullptr;
    QLabel* stopHint_ = nullptr;
    QLabel* title_ = nullptr;
    QStackedWidget* time_ = nullptr;
    LevelBars* meter_ = nullptr;
    QPushButton* stop_ = nullptr;
    MenuRow* pauseRow_ = nullptr;
    QLabel* pauseIcon_ = nullptr;
    QLabel* pauseText_ = nullptr;
};

} // namespace talvoro
