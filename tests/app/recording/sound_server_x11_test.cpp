// The application started while no sound server answers: the Record tab says
// that the server cannot be reached (not that the computer has no
// microphone, nor that system audio is captured), a start says the same,
// and once a server runs the refresh buttons and the record button find it
// without a restart of the application.
#include "AppTestEnvironment.h"
#include "TempFolder.h"

#include "app/common/NoticeBanner.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TalvoroApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <optional>

using namespace talvoro;

namespace {

// The folder of this test's own sound server. PULSE_SERVER points at its
// socket from the start, before anything listens there.
const test::TempFolder& serverFolder()
{
    static const test::TempFolder folder("talvoro-sound-server-test");
    return folder;
}

int serverScript(const char* command)
{
    const std::string line = "'" TALVORO_SOURCE_DIR "/scripts/pulse-test-server' " + std::string(command) + " '" +
                             serverFolder().path().string() + "' >/dev/null";
    return std::system(line.c_str());
}

// Started and stopped by the pid the script keeps.
class PrivateSoundServer {
public:
    ~PrivateSoundServer() { stop(); }
    bool start() { return running_ = serverScript("start") == 0; }
    void stop()
    {
        if (running_) serverScript("stop");
        running_ = false;
    }

private:
    bool running_ = false;
};

// The notices above the messages (which the user dismisses).
std::vector<NoticeBanner*> visibleNotices(RecordingView& view)
{
    std::vector<NoticeBanner*> notices;
    for (auto* banner : view.findChildren<NoticeBanner*>())
        if (banner->isVisibleTo(&view) && banner->button()->text() != QStringLiteral("Dismiss"))
            notices.push_back(banner);
    return notices;
}

NoticeBanner* serverNotice(RecordingView& view)
{
    for (auto* notice : visibleNotices(view))
        if (notice->accessibleDescription().contains(QStringLiteral("sound server"))) return notice;
    return nullptr;
}

QStringList visibleTexts(RecordingView& view)
{
    QStringList texts;
    for (auto* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

QPushButton* buttonNamed(QWidget& parent, const QString& name)
{
    for (auto* button : parent.findChildren<QPushButton*>())
        if (button->accessibleName() == name && button->isVisibleTo(&parent)) return button;
    return nullptr;
}

QColor systemAudioDot(RecordingView& view)
{
    auto* dot = view.findChild<QLabel*>(QStringLiteral("systemAudioDot"));
    if (!dot) return {};
    const QImage image = dot->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool isGreen(const QColor& colour) { return colour.green() > 150 && colour.red() < 120 && colour.blue() < 150; }

const QString unreachable = QStringLiteral(
    "The sound server (PulseAudio or PipeWire) is not running or cannot be reached. Start it, then try again.");

} // namespace

class SoundServerX11Test : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;

private slots:
    void withoutServer_theRecordTabSaysSo_andFindsOneStartedLater()
    {
        PrivateSoundServer server;
        TalvoroApplication talvoro;
        talvoro.recording().setAccidentalPressWindow(std::chrono::milliseconds(0));
        talvoro.start();
        MainWindow& window = talvoro.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RecordingView& view = *window.recordingView();
        RecordingViewModel& model = talvoro.recording();

        // Nothing answers: the tab names the sound server, and neither the
        // no-microphone notice nor an affirmative system-audio row shows.
        QTRY_VERIFY_WITH_TIMEOUT(serverNotice(view), 10000);
        QTest::qWait(300); // the layout settles before the screenshot
        QCOMPARE(visibleNotices(view).size(), size_t(1));
        QVERIFY2(!serverNotice(view)->accessibleDescription().contains(QStringLiteral("microphone found")),
                 qPrintable(serverNotice(view)->accessibleDescription()));
        const QStringList texts = visibleTexts(view);
        for (const QString& affirmative : {QStringLiteral("Zoom, Teams & system audio are captured"),
                                           QStringLiteral("None connected"),
                                           QStringLiteral("Click to record (system audio only)")})
            QVERIFY2(!texts.join(u'|').contains(affirmative), qPrintable(texts.join(u'|')));
        QVERIFY2(!isGreen(systemAudioDot(view)), qPrintable(systemAudioDot(view).name()));
        // Both rows' "Unavailable" read alike, greyed as secondary text.
        QList<QColor> unavailable;
        for (auto* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view) && label->text() == QStringLiteral("Unavailable"))
                unavailable << label->palette().color(QPalette::WindowText);
        QCOMPARE(unavailable.size(), 2);
        QCOMPARE(unavailable[0], unavailable[1]);
        QVERIFY(unavailable[0] != view.palette().color(QPalette::WindowText));
        test::saveScreenshot(window, QStringLiteral("record-tab-no-sound-server"));

        // A start checks again and says why it cannot record.
        QTest::mouseClick(view.recordButton(), Qt::LeftButton, {}, view.recordButton()->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!model.messages().empty(), 10000);
        QTRY_VERIFY(!model.toggleInFlight());
        QVERIFY(!model.isRecording());
        QCOMPARE(model.messages().front().text, QStringLiteral("Could not start recording: ") + unreachable);
        QTest::qWait(300);
        test::saveScreenshot(window, QStringLiteral("record-tab-no-sound-server-start-failed"));

        // The server comes up; the notice's refresh button finds it.
        QVERIFY2(server.start(), "the private sound server did not start");
        QTest::mouseClick(serverNotice(view)->button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!serverNotice(view), 10000);
        auto* picker = view.findChild<QComboBox*>();
        QVERIFY(picker);
        QTRY_VERIFY(picker->isVisibleTo(&view));
        QCOMPARE(picker->count(), 4);
        QCOMPARE(picker->currentText(), QStringLiteral("Virtual_Microphone_1"));
        QVERIFY(visibleTexts(view).contains(QStringLiteral("Zoom, Teams & system audio are captured")));
        QVERIFY(isGreen(systemAudioDot(view)));

        // It goes away: the picker's refresh button notices.
        server.stop();
        QPushButton* refresh = buttonNamed(view, QStringLiteral("Refresh devices"));
        QVERIFY(refresh);
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(serverNotice(view), 10000);
        QVERIFY(!picker->isVisibleTo(&view));
        QVERIFY(!isGreen(systemAudioDot(view)));

        // It comes back: the record button alone is enough, no refresh first.
        QVERIFY2(server.start(), "the private sound server did not start again");
        QTest::mouseClick(view.recordButton(), Qt::LeftButton, {}, view.recordButton()->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(model.isRecording(), 15000);
        QTRY_VERIFY(!model.toggleInFlight());
        QVERIFY(!serverNotice(view));
        QCOMPARE(model.lastRecording()->micFileName.has_value(), true);
        QTest::mouseClick(view.recordButton(), Qt::LeftButton, {}, view.recordButton()->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRecording(), 15000);
        QTRY_VERIFY(!model.toggleInFlight());
    }
};

int main(int argc, char** argv)
{
    setenv("PULSE_SERVER", ("unix:" + (serverFolder().path() / "native").string()).c_str(), 1);
    QApplication app(argc, argv);
    SoundServerX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "sound_server_x11_test.moc"
