// The tray panel's recent recordings as stored titles come: a title holding
// a line break and a tab reads on one line, its row one line high.
#include "AppTestEnvironment.h"
#include "RecordingFixtures.h"

#include "app/common/AppState.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/MenuRow.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/TalvoroStore.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QtTest>

using namespace talvoro;

class TrayPanelTest : public QObject {
    Q_OBJECT
private slots:
    void recentTitleShowsOnOneLine()
    {
        const std::string id = "EEEE0001-0000-0000-0000-000000000001";
        // The stored title holds a newline and a tab; shown replaces each with one space.
        const std::string stored = "Interview\nwith Dana\tpart two";
        const QString shown = QStringLiteral("Interview with Dana part two");
        TalvoroStore::ensureDirectoriesExist();
        // The manifest below names this two-second 16-bit WAV as its mic track.
        test::makeAudio(TalvoroStore::recordingsDirectory() / (id + "_mic.wav"), test::AudioKind::pcm16Wav, 2.0);
        test::saveRecording(id, stored, std::chrono::system_clock::now() - std::chrono::hours(1), id + "_mic.wav");

        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts;
        TrayPanel panel(appState, recording, transcripts);
        panel.popupAt(QRect(400, 0, 20, 20));
        MenuRow* row = nullptr;
        // The lambda runs again on every poll until a visible row whose accessible name starts
        // with "Interview" exists.
        QTRY_VERIFY((row = [&]() -> MenuRow* {
            for (MenuRow* candidate : panel.findChildren<MenuRow*>())
                if (candidate->isVisible() && candidate->accessibleName().startsWith(QStringLiteral("Interview")))
                    return candidate;
            return nullptr;
        }()));
        QCOMPARE(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name), shown);
        // value(0) yields nullptr when the row has no label, which the next check catches.
        QLabel* title = row->findChildren<QLabel*>().value(0);
        QVERIFY(title);
        QCOMPARE(title->text(), shown);
        // Less than two line spacings high means the title was laid out on one line.
        QVERIFY(title->height() < 2 * title->fontMetrics().lineSpacing());
        // Waits for the duration to be filled in so the screenshot shows the row complete.
        QTRY_VERIFY(!recording.recentRecordings().empty() && recording.recentRecordings().front().duration);
        QTest::qWait(50);
        test::saveScreenshot(panel, QStringLiteral("panel-recent-title-on-one-line"));
        // Only the display is flattened; the stored manifest keeps the newline and tab.
        QCOMPARE(TalvoroStore::loadManifest(id)->title, stored);
    }
};

int main(int argc, char** argv)
{
    test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    TrayPanelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tray_panel_test.moc"
