// The Whisper, Claude and Updates tabs inside the settings window: the window
// keeps its width and follows the height of the tab on show, every control
// has an accessible name, and a screenshot of each tab for review.
#include "AppTestEnvironment.h"
#include "app/settings/SettingsView.h"
#include "app/shortcut/GlobalShortcutBackend.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/transcripts/TranscriptionQueue.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>

class SettingsWindowTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;

private slots:
    void tabsInTheWindow()
    {
        talvoro::HotkeyManager hotkeys(std::make_unique<talvoro::UnavailableShortcutBackend>());
        talvoro::TranscriptionQueue choices{talvoro::engines::TranscriptionServices::standard()};
        talvoro::SettingsView window(choices, hotkeys);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QTabWidget*>();
        QVERIFY(tabs);

        // The window fits itself to a tab through a few queued steps; on a
        // slow machine they take longer than any fixed wait.
        auto settledHeight = [&] {
            int last = -1;
            for (int stable = 0, i = 0; stable < 3 && i < 100; ++i) {
                QTest::qWait(50);
                stable = window.height() == last ? stable + 1 : 0;
                last = window.height();
            }
            return last;
        };
        std::map<QString, int> heights;
        for (const QString name : {"Whisper", "Claude", "Updates"}) {
            int index = -1;
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == name) index = i;
            QVERIFY2(index >= 0, qPrintable(name));
            tabs->setCurrentIndex(index);
            heights[name] = settledHeight();
            QCOMPARE(window.width(), 560);
            QWidget* page = tabs->currentWidget();
            for (auto* control : page->findChildren<QWidget*>()) {
                const bool interactive = qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control);
                if (interactive && control->isVisibleTo(page))
                    QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->metaObject()->className()));
            }
            talvoro::test::saveScreenshot(window, "settings-window-" + name.toLower());
        }
        // Updates is the shortest tab and Claude the tallest: the window
        // follows the tab on show instead of the tallest page.
        QVERIFY2(heights["Updates"] < heights["Whisper"], qPrintable(QString::number(heights["Updates"])));
        QVERIFY(heights["Whisper"] < heights["Claude"]);

        // This build has no release feed: the tab says so plainly, neither as
        // a failure nor with a Retry that could never succeed.
        bool said = false;
        for (auto* label : tabs->currentWidget()->findChildren<QLabel*>())
            said = said || label->text() == "This build of Talvoro has no release feed, so it does not check for updates.";
        QVERIFY(said);
        for (auto* button : tabs->currentWidget()->findChildren<QAbstractButton*>())
            QVERIFY2(!button->isVisibleTo(tabs->currentWidget()), qPrintable(button->text()));
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
