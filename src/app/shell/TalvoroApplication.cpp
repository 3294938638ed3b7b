#include "app/shell/TalvoroApplication.h"

#include "app/settings/SettingsView.h"
#include "app/common/AppState.h"
#include "app/common/KeyboardMenus.h"
#include "app/common/ThreadHandOff.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/shell/DisplayLoss.h"
#include "app/shell/MainWindow.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/Defaults.h"
#include "core/TalvoroStore.h"
#include "core/UnfinishedFile.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvoro {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void forwardSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    const int saved = errno;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TalvoroApplication::TalvoroApplication(QObject* parent)
    : QObject(parent), appState_(std::make_unique<AppState>()), recording_(std::make_unique<RecordingViewModel>()),
      transcripts_(std::make_unique<TranscriptModels>())
{
    KeyboardMenus::install();
    mainWindow_ = std::make_unique<MainWindow>(*appState_, *recording_, *transcripts_);
    panel_ = std::make_unique<TrayPanel>(*appState_, *recording_, *transcripts_);

    connect(mainWindow_.get(), &MainWindow::settingsRequested, this, &TalvoroApplication::openSettings);
    connect(mainWindow_.get(), &MainWindow::quitRequested, this, &TalvoroApplication::requestQuit);
    mainWindow_->setCloseGuard([this] { return closeMainWindow(); });
    connect(panel_.get(), &TrayPanel::openMainWindowRequested, this, &TalvoroApplication::showMainWindow);
    connect(panel_.get(), &TrayPanel::quitRequested, this, &TalvoroApplication::requestQuit);
    connect(recording_.get(), &RecordingViewModel::isRecordingChanged, this, &TalvoroApplication::updateTrayIcon);
    // The Record tab and the panel show the global shortcut as it stands.
    auto showShortcut = [this] {
        const ShortcutStatus status = HotkeyManager::shared().status();
        mainWindow_->setShortcutStatus(status);
        panel_->setShortcutStatus(status);
    };
    connect(&HotkeyManager::shared(), &HotkeyManager::statusChanged, this, showShortcut);
    showShortcut();


    // The tray keeps the application alive with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // Whatever ends the event loop, no recording is left half-written.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TalvoroApplication::stopBeforeExit);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { stopBeforeExit(); });
    // Nor when the display goes away, and the program with it: the recorder
    // needs no display, and nothing that shows may be touched then.
    DisplayLoss::finishFirst([this] { recording_->stopRecorderForExit(quitStopTimeout); });
}

TalvoroApplication::~TalvoroApplication()
{
    DisplayLoss::finishFirst({});
    delete signalNotifier_;
    delete tray_;
    delete settings_.data();
}

void TalvoroApplication::start()
{
    // What a killed write of either program left behind; off the GUI thread,
    // as the recordings folder may hold thousands of files.
    runInBackground([] {
        TalvoroStore::removeAbandonedFiles();
        UnfinishedFile::removeAbandoned(Defaults::filePath().parent_path());
    });
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(QStringLiteral("Talvoro"));
    updateTrayIcon();
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
            reason == QSystemTrayIcon::DoubleClick) {
            // After the click that opened it has been delivered, or the popup
            // would take that click's end as a click outside and close.
            QTimer::singleShot(0, this, &TalvoroApplication::showPanel);
        }
    });
    tray_->show();
    showMainWindow();
}

void TalvoroApplication::updateTrayIcon()
{
    if (!tray_) return;
    tray_->setIcon(QIcon(recording_->isRecording() ? QStringLiteral(":/icons/tray-recording.svg")
                                                   : QStringLiteral(":/icons/tray.svg")));
    tray_->setToolTip(recording_->isRecording() ? tr("Talvoro — recording") : QStringLiteral("Talvoro"));
}

void TalvoroApplication::showMainWindow()
{
    if (mainWindow_->isMinimized()) mainWindow_->showNormal();
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void TalvoroApplication::openSettings()
{
    if (!settings_) {
        settings_ = new SettingsView(transcripts_->queue());
        settings_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void TalvoroApplication::showPanel()
{
    QRect anchor = tray_ ? tray_->geometry() : QRect();
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    panel_->popupAt(anchor);
}

bool TalvoroApplication::closeMainWindow()
{
    // With a tray the application lives on there; without one the main
    // window is the application, and closing it quits.
    if (tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) return true;
    requestQuit();
    return !recording_->isRecording() && !recording_->toggleInFlight();
}

void TalvoroApplication::requestQuit()
{
    if (quitting_) return;
    quitting_ = true;
    panel_->hide();
    auto quitWhenIdle = [this] {
        if (!recording_->isRecording() && !recording_->toggleInFlight()) QCoreApplication::quit();
    };
    if (!recording_->isRecording() && !recording_->toggleInFlight()) {
        QCoreApplication::quit();
        return;
    }
    connect(recording_.get(), &RecordingViewModel::operationFinished, this, quitWhenIdle);
    // A stop that never answers must not keep the program from ending; the
    // exit path then stops what it can.
    QTimer::singleShot(quitStopTimeout, this, [] { QCoreApplication::quit(); });
    recording_->stopRecording();
}

void TalvoroApplication::stopBeforeExit()
{
    recording_->stopForQuit(quitStopTimeout);
}

void TalvoroApplication::installTerminationHandler()
{
    if (signalNotifier_) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        while (::recv(signalPipe[0], &byte, 1, MSG_DONTWAIT) > 0) {
        }
        requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

} // namespace talvoro
