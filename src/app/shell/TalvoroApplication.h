#pragma once
// The application object: creates the three shared models once (tab state,
// recording, transcripts) and keeps them for the life of the process, with
// the main window, the settings window and the tray icon with its panel.
//
// Quitting by any road (Ctrl+Q, the tray panel, SIGTERM, SIGINT, SIGHUP, the
// session ending, closing the main window where there is no tray, the display
// going away) stops a running recording first, within a bounded wait, so both
// tracks are complete files.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class QSessionManager;
class QSocketNotifier;
class QSystemTrayIcon;

namespace talvoro {

class AppState;
class MainWindow;
class RecordingViewModel;
class SettingsView;
class TranscriptModels;
class TrayPanel;

class TalvoroApplication : public QObject {
    Q_OBJECT
public:
    // How long quitting waits for a recording to be stopped.
    static constexpr std::chrono::milliseconds quitStopTimeout{8000};

    explicit TalvoroApplication(QObject* parent = nullptr);
    ~TalvoroApplication() override;

    AppState& appState() { return *appState_; }
    RecordingViewModel& recording() { return *recording_; }
    TranscriptModels& transcripts() { return *transcripts_; }
    MainWindow& mainWindow() { return *mainWindow_; }
    TrayPanel& panel() { return *panel_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // Opens the main window and the tray icon.
    void start();
    // Shows, raises and activates the main window.
    void showMainWindow();
    // Opens the one settings window (created on first use).
    void openSettings();
    // Opens the tray panel under the tray icon.
    void showPanel();
    // Stops a running recording, then ends the event loop; returns at once.
    void requestQuit();
    bool isQuitting() const { return quitting_; }

    // SIGTERM, SIGINT and SIGHUP become requestQuit() on the main thread
    // (through a self-pipe: nothing else is safe inside a signal handler).
    void installTerminationHandler();

private:
    void updateTrayIcon();
    bool closeMainWindow();
    void stopBeforeExit();

    std::unique_ptr<AppState> appState_;
    std::unique_ptr<RecordingViewModel> recording_;
    std::unique_ptr<TranscriptModels> transcripts_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<TrayPanel> panel_;
    QPointer<SettingsView> settings_;
    QSystemTrayIcon* tray_ = nullptr;
    QSocketNotifier* signalNotifier_ = nullptr;
    bool quitting_ = false;
};

} // namespace talvoro
