#pragma once
// The main window "main": a toolbar with the tab switcher, the transcription
// options (Transcripts tab) and the recording chip, over the Record tab or
// the Transcripts tab. Each time it is shown it runs the start-up work:
// devices, recent recordings, model pre-loading, the agent copy and the
// global shortcut's action.
#include "app/shortcut/ShortcutStatus.h"

#include <QMainWindow>

#include <functional>

class QAction;
class QTabBar;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace talvoro {

class AppState;
class RecChip;
class RecordingView;
class RecordingViewModel;
class TranscriptModels;
class TranscriptView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppState& appState, RecordingViewModel& recording, TranscriptModels& transcripts,
               QWidget* parent = nullptr);

    QWidget* transcriptsView() const;
    RecordingView* recordingView() const { return recordingView_; }

    // Installs (again) the global shortcut's action; part of the start-up
    // work, run on every show.
    void installShortcutAction();
    // What the Record tab shows of the global shortcut.
    void setShortcutStatus(const ShortcutStatus& status);

    // Decides whether a close request may close the window (the application
    // may quit instead). Without a guard the window just closes.
    void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }

    QAction* settingsAction() const { return settingsAction_; }
    QAction* quitAction() const { return quitAction_; }
    QMenu* optionsMenu() const { return optionsMenu_; }
    QToolButton* optionsButton() const { return optionsButton_; }
    QToolButton* settingsButton() const { return settingsButton_; }
    RecChip* recChip() const { return recChip_; }
    // How often the start-up work has run.
    int startupRuns() const { return startupRuns_; }

signals:
    void settingsRequested();
    void quitRequested();
    void startupWorkDone();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildToolbar();
    void buildKeys();
    void rebuildOptionsMenu();
    void showTab();
    void switchTab(int step);
    void openToolbarByKeyboard();
    QWidget* currentMainControl() const;
    int toolbarHeight() const;
    TranscriptView* makeTranscriptView();
    void runStartupWork();

    AppState& appState_;
    RecordingViewModel& recording_;
    TranscriptModels& transcripts_;
    QStackedWidget* screens_ = nullptr;
    RecordingView* recordingView_ = nullptr;
    TranscriptView* transcriptsView_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QToolButton* optionsButton_ = nullptr;
    QToolButton* settingsButton_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    RecChip* recChip_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    std::function<bool()> closeGuard_;
    int startupRuns_ = 0;
    bool switchingByKey_ = false;
};

} // namespace talvoro
