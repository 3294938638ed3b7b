// The settings window at the desktop's font size (one run each at 9, 11 and
// 16 points) on a 1366×768 screen: every tab, in its fullest state, shows
// each text whole with no control over another; the window is 560 wide at
// the usual font and grows with a larger one as far as the screen allows,
// and a page the screen is too small for scrolls rather than cuts. The
// window's size is fixed, so this is also its smallest size.
#include "AppTestEnvironment.h"
#include "ClippedText.h"
#include "DesktopFont.h"
#include "KeyboardWalk.h"
#include "ScriptedShortcutBackend.h"

#include "app/settings/ClaudeDesktopConfig.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/SettingsView.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "models/ModelStore.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <cmath>
#include <fstream>

using namespace talvoro;

namespace {

// The window fits itself to a tab through a few queued steps.
void settle(QWidget& window)
{
    QSize last;
    for (int stable = 0, i = 0; stable < 3 && i < 100; ++i) {
        QTest::qWait(50);
        stable = window.size() == last ? stable + 1 : 0;
        last = window.size();
    }
}

} // namespace

class SettingsLayoutTest : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1366, 768));
        // Emptied again for this test, the folder keeps the desktop's font.
        QVERIFY(std::filesystem::exists(test::desktopSettingsFolder() / "qt6ct.conf"));
    }

    void cleanup()
    {
        std::filesystem::remove_all(models::ModelStore::downloadBase());
        std::filesystem::remove_all(ClaudeDesktopConfig::configFile().parent_path());
    }

    void everyTabWhole_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("state");
        QTest::newRow("General") << "General" << "";
        // Its fullest: a long combination the desktop refused (the note
        // shows, Reset is enabled) while a new one is captured.
        QTest::newRow("General, capturing, refused") << "General" << "refused";
        QTest::newRow("Whisper") << "Whisper" << "";
        // "Downloaded" and "Delete" beside the measured size.
        QTest::newRow("Whisper, a model downloaded") << "Whisper" << "downloaded";
        QTest::newRow("Claude") << "Claude" << "";
        // The red line under it all: the agent is not beside this test
        // program, or a file stands where the config's folder must be.
        QTest::newRow("Claude, adding failed") << "Claude" << "failed";
        QTest::newRow("Updates") << "Updates" << "";
    }

    void everyTabWhole()
    {
        QFETCH(QString, tab);
        QFETCH(QString, state);
        auto scripted = std::make_unique<test::ScriptedShortcutBackend>();
        scripted->refuse = state == "refused";
        HotkeyManager hotkeys(std::move(scripted));
        hotkeys.setAction([] {});
        if (state == "refused") {
            const auto f12 = RecordingShortcut::keyCodeForName(QStringLiteral("F12"));
            QVERIFY(f12);
            hotkeys.setShortcut(RecordingShortcut(*f12, RecordingShortcut::control | RecordingShortcut::option |
                                                             RecordingShortcut::shift | RecordingShortcut::command));
        }
        if (state == "downloaded") {
            const auto folder = models::ModelStore::variantFolder(models::WhisperModelTier::largeV3Turbo);
            std::filesystem::create_directories(folder);
            for (const char* entry : models::ModelStore::requiredEntries)
                std::ofstream(folder / entry) << std::string(1000, '{');
        }
        if (state == "failed") {
            std::filesystem::create_directories(ClaudeDesktopConfig::configFile().parent_path().parent_path());
            std::ofstream(ClaudeDesktopConfig::configFile().parent_path()) << "not a folder";
        }
        TranscriptionQueue choices{engines::TranscriptionServices::standard()};
        SettingsView window(choices, hotkeys);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTabWidget& tabs = window.tabs();
        int index = -1;
        for (int i = 0; i < tabs.count(); ++i)
            if (tabs.tabText(i) == tab) index = i;
        QVERIFY(index >= 0);
        QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(index).center());
        QCOMPARE(tabs.currentIndex(), index);
        QWidget* pane = window.pane(index);
        QVERIFY(pane);
        if (state == "refused") {
            auto* capture = window.findChild<QPushButton*>(QStringLiteral("captureShortcut"));
            QTest::mouseClick(capture, Qt::LeftButton);
            QTRY_VERIFY(window.generalPane().recorder().isCapturing());
            QVERIFY(window.findChild<QWidget*>(QStringLiteral("shortcutConflict"))->isVisible());
        }
        auto button = [&](const QString& text) -> QPushButton* {
            for (auto* candidate : pane->findChildren<QPushButton*>())
                if (candidate->text() == text && candidate->isVisibleTo(pane)) return candidate;
            return nullptr;
        };
        if (state == "downloaded")
            QTRY_VERIFY(button(QStringLiteral("Delete")));
        if (state == "failed") {
            QTest::mouseClick(button(QStringLiteral("Add to Claude Desktop")), Qt::LeftButton);
            auto failed = [&] {
                for (auto* label : pane->findChildren<QLabel*>())
                    if (label->isVisibleTo(pane) &&
                        (label->text().startsWith(QStringLiteral("Could not update Claude Desktop config: ")) ||
                         label->text() == QStringLiteral("The bundled TalvoroAgent is missing from the app.")))
                        return true;
                return false;
            };
            QTRY_VERIFY(failed());
        }
        settle(window);
        const QString name = QStringLiteral("settings-fonts-") +
                             QString(QTest::currentDataTag()).toLower().remove(u',').replace(u' ', u'-');
        test::saveScreenshot(window, name);

        const QStringList clipped = test::clippedLabels(window) + test::crowdedControls(window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));

        // 560 wide at the usual font or a smaller one; wider with a larger
        // one, but never past the screen's edge.
        const qreal points = QApplication::font().pointSizeF();
        const QRect screen = window.screen()->availableGeometry();
        QVERIFY2(window.frameGeometry().width() <= screen.width() && window.frameGeometry().height() <= screen.height(),
                 qPrintable(QStringLiteral("%1×%2 px on a %3×%4 screen")
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));
        if (points <= 11)
            QCOMPARE(window.width(), 560);
        else
            QVERIFY2(window.width() >= std::min(int(std::lround(560 * points / 11)), screen.width()),
                     qPrintable(QString::number(window.width())));

        // The pane has all the room it asks for; where the window cannot
        // show all of it, its page scrolls to every part of it.
        auto* page = qobject_cast<QScrollArea*>(tabs.currentWidget());
        QVERIFY(page);
        QVERIFY2(pane->height() >= pane->minimumSizeHint().height() && pane->width() >= pane->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1×%2 px, needs %3×%4")
                                .arg(pane->width())
                                .arg(pane->height())
                                .arg(pane->minimumSizeHint().width())
                                .arg(pane->minimumSizeHint().height())));
        QScrollBar* bar = page->verticalScrollBar();
        const bool scrolls = pane->height() > page->viewport()->height();
        QCOMPARE(bar->isVisible(), scrolls);
        if (scrolls) {
            QCOMPARE(bar->maximum(), pane->height() - page->viewport()->height());
            // Only where the screen is too small for the whole page.
            QCOMPARE(window.frameGeometry().height(), screen.height());
            bar->setValue(bar->maximum());
            test::saveScreenshot(window, name + QStringLiteral("-scrolled"));
        }
        QVERIFY2(!page->horizontalScrollBar()->isVisible(), "the page scrolls sideways");
    }

    // Larger than any size above, the tallest tab is taller than the
    // screen: the window stops at the screen's edge and the page scrolls,
    // and the keyboard brings its last button into view.
    void aPageTallerThanTheScreenScrolls()
    {
        const QFont desktop = QApplication::font();
        QFont larger = desktop;
        larger.setPointSizeF(24);
        QApplication::setFont(larger);
        auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });

        HotkeyManager hotkeys(std::make_unique<test::ScriptedShortcutBackend>());
        TranscriptionQueue choices{engines::TranscriptionServices::standard()};
        SettingsView window(choices, hotkeys);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTabWidget& tabs = window.tabs();
        const int claude = 2;
        QCOMPARE(tabs.tabText(claude), QStringLiteral("Claude"));
        QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(claude).center());
        settle(window);
        test::saveScreenshot(window, QStringLiteral("settings-fonts-24pt-claude"));

        const QRect screen = window.screen()->availableGeometry();
        QCOMPARE(window.frameGeometry().height(), screen.height());
        QVERIFY(window.frameGeometry().width() <= screen.width());
        QWidget* pane = window.pane(claude);
        auto* page = qobject_cast<QScrollArea*>(tabs.currentWidget());
        QVERIFY(pane->height() >= pane->minimumSizeHint().height());
        QVERIFY(page->verticalScrollBar()->isVisible());
        QCOMPARE(page->verticalScrollBar()->maximum(), pane->height() - page->viewport()->height());
        QVERIFY2(!page->horizontalScrollBar()->isVisible(), "the page scrolls sideways");
        const QStringList clipped = test::clippedLabels(window) + test::crowdedControls(window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));

        QPushButton* last = nullptr;
        for (auto* button : pane->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Save .skill File…")) last = button;
        QVERIFY(last);
        QVERIFY(!page->viewport()->rect().contains(QRect(last->mapTo(page->viewport(), QPoint()), last->size())));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(test::tabTo(&window, last));
        QTRY_VERIFY(page->viewport()->rect().contains(QRect(last->mapTo(page->viewport(), QPoint()), last->size())));
        test::saveScreenshot(window, QStringLiteral("settings-fonts-24pt-claude-scrolled"));
    }
};

TALVORO_FONT_TEST_MAIN(SettingsLayoutTest)
#include "settings_layout_fonts_test.moc"
