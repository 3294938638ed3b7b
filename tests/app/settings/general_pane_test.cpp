// The settings window's General tab and its shortcut recorder, offscreen.
// Key presses are synthesized with the native scan codes a real keyboard
// gives (X11/xkb keycodes), so the recorder is tested on key positions; the
// Ctrl+Q case goes through Qt's shortcut machinery with QTest.
#include "AppTestEnvironment.h"
#include "ScriptedShortcutBackend.h"

#include "app/settings/GeneralPane.h"
#include "app/settings/SettingsView.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/common/WrappingLabel.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "core/Defaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <filesystem>

using talvoro::GeneralPane;
using talvoro::HotkeyManager;
using talvoro::RecordingShortcut;
using talvoro::SettingsView;
using talvoro::ShortcutRecorder;
using talvoro::test::ScriptedShortcutBackend;

namespace {

// X11/xkb keycodes of a few key positions (evdev code + 8).
enum ScanCode : quint32 {
    // ScanF22 serves as a position the recorder has no code for, as the "key without a position"
    // row shows.
    ScanEscape = 9, ScanQ = 24, ScanR = 27, ScanA = 38, ScanK = 45, ScanSpace = 65, ScanF5 = 71,
    ScanKeypad1 = 87, ScanControlL = 37, ScanShiftL = 50, ScanSuperL = 133, ScanF22 = 200,
};

// Builds a key press with a native scan code and zero native key and modifiers; text is what a
// line edit would insert if the event reached it.
QKeyEvent keyPress(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode, const QString& text = {})
{
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
}

} // namespace

// A new SettingsView is built for each test over a scripted shortcut backend, so grabs show up in
// backend->held and refusals can be staged through refuse and why.
class GeneralPaneTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;
    // The HotkeyManager owns the backend after init moves it in; this pointer is kept only to
    // script and inspect it.
    ScriptedShortcutBackend* backend = nullptr;
    std::unique_ptr<HotkeyManager> hotkeys;
    std::unique_ptr<talvoro::TranscriptionQueue> choices;
    std::unique_ptr<SettingsView> window;
    // A line edit outside the settings window; whether text appears in it shows whether a key
    // press was consumed.
    std::unique_ptr<QLineEdit> elsewhere;

    GeneralPane& pane() { return window->generalPane(); }
    ShortcutRecorder& recorder() { return pane().recorder(); }
    QPushButton& captureButton() { return *pane().findChild<QPushButton*>("captureShortcut"); }
    QPushButton& resetButton() { return *pane().findChild<QPushButton*>("resetShortcut"); }
    QWidget& conflictNote() { return *pane().findChild<QWidget*>("shortcutConflict"); }
    // The first checkbox found in the pane serves as the switch that turns the shortcut on and
    // off.
    QCheckBox& enabledSwitch() { return *pane().findChild<QCheckBox*>(); }
    QString noteText() { return conflictNote().findChild<talvoro::WrappingLabel*>()->text(); }

    // Sends a key press the way the window system delivers it: to the
    // focused widget, seen first by the application's event filters.
    void press(QKeyEvent event)
    {
        // Whatever the recorder consumes adds no text to this unrelated line edit; anything it
        // lets through does.
        QApplication::sendEvent(elsewhere.get(), &event);
    }

private slots:
    void init()
    {
        // Deleting the stored defaults gives each test the default shortcut and the switch turned
        // on.
        std::filesystem::remove(talvoro::Defaults::filePath());
        auto scripted = std::make_unique<ScriptedShortcutBackend>();
        backend = scripted.get();
        // The manager takes the backend by move; backend stays valid for as long as hotkeys lives.
        hotkeys = std::make_unique<HotkeyManager>(std::move(scripted));
        hotkeys->setAction([] {});
        choices = std::make_unique<talvoro::TranscriptionQueue>(talvoro::engines::TranscriptionServices::standard());
        window = std::make_unique<SettingsView>(*choices, *hotkeys);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        elsewhere = std::make_unique<QLineEdit>();
    }

    // Destroyed in reverse order of creation, the window first, since it was built over choices
    // and hotkeys.
    void cleanup()
    {
        elsewhere.reset();
        window.reset();
        choices.reset();
        hotkeys.reset();
    }

    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("mask");
        using M = Qt::KeyboardModifier;
        // Outcomes are stored as ints so they fit the int column of the data table.
        const int ignore = ShortcutRecorder::Outcome::Ignore, cancel = ShortcutRecorder::Outcome::Cancel,
                  accept = ShortcutRecorder::Outcome::Accept;
        // A letter alone or with Shift only is ignored, while Ctrl+Q is accepted.
        QTest::newRow("A alone") << int(Qt::Key_A) << 0 << uint(ScanA) << ignore << 0u << 0u;
        QTest::newRow("Shift+A") << int(Qt::Key_A) << int(M::ShiftModifier) << uint(ScanA) << ignore << 0u << 0u;
        // Escape cancels the capture with or without modifiers.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << uint(ScanEscape) << cancel << 0u << 0u;
        QTest::newRow("Super+Escape") << int(Qt::Key_Escape) << int(M::MetaModifier) << uint(ScanEscape) << cancel
                                      << 0u << 0u;
        // The masks agree across rows: Alt+Shift gives 0xA00, Shift+Super 0x300 and Ctrl 0x1000,
        // so all four together give 0x1B00.
        QTest::newRow("Alt+Shift+Space") << int(Qt::Key_Space) << int(M::AltModifier | M::ShiftModifier)
                                         << uint(ScanSpace) << accept << 49u << 0xA00u;
        QTest::newRow("all four + K") << int(Qt::Key_K)
                                      << int(M::ControlModifier | M::AltModifier | M::ShiftModifier | M::MetaModifier)
                                      << uint(ScanK) << accept << 40u << 0x1B00u;
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << int(M::ControlModifier) << uint(ScanQ) << accept << 12u
                                << 0x1000u;
        QTest::newRow("Shift+Super+R") << int(Qt::Key_R) << int(M::ShiftModifier | M::MetaModifier) << uint(ScanR)
                                       << accept << 15u << 0x300u;
        QTest::newRow("Super+Alt+F5") << int(Qt::Key_F5) << int(M::MetaModifier | M::AltModifier) << uint(ScanF5)
                                      << accept << 96u << 0x900u;
        // The position counts, not the letter the layout puts there (AZERTY
        // has A where QWERTY has Q).
        QTest::newRow("position over layout") << int(Qt::Key_A) << int(M::ControlModifier) << uint(ScanQ) << accept
                                              << 12u << 0x1000u;
        // The keypad flag leaves the mask at 0x1000, the same as Ctrl alone.
        QTest::newRow("keypad flag disregarded") << int(Qt::Key_1) << int(M::ControlModifier | M::KeypadModifier)
                                                 << uint(ScanKeypad1) << accept << 83u << 0x1000u;
        // Modifier keys pressed alone, or added to one already held, are ignored, so the capture
        // waits for a real key.
        QTest::newRow("Ctrl pressed alone") << int(Qt::Key_Control) << int(M::ControlModifier) << uint(ScanControlL)
                                            << ignore << 0u << 0u;
        QTest::newRow("Shift added to held Ctrl") << int(Qt::Key_Shift) << int(M::ControlModifier | M::ShiftModifier)
                                                  << uint(ScanShiftL) << ignore << 0u << 0u;
        QTest::newRow("Super pressed alone") << int(Qt::Key_Super_L) << int(M::MetaModifier) << uint(ScanSuperL)
                                             << ignore << 0u << 0u;
        // A position the recorder has no code for is ignored, even with Ctrl held.
        QTest::newRow("key without a position") << int(Qt::Key_unknown) << int(M::ControlModifier) << uint(ScanF22)
                                                << ignore << 0u << 0u;
        // Events without a scan code (synthesized by other tools) fall back
        // to the key.
        QTest::newRow("no scan code") << int(Qt::Key_R) << int(M::ControlModifier) << 0u << accept << 15u << 0x1000u;
    }
    // evaluate is static and needs no widget; key code and mask are checked only for accepted
    // rows.
    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(uint, scanCode);
        QFETCH(int, outcome);
        QFETCH(uint, keyCode);
        QFETCH(uint, mask);
        const auto result = ShortcutRecorder::evaluate(keyPress(key, Qt::KeyboardModifiers(modifiers), scanCode));
        QCOMPARE(int(result.kind), outcome);
        if (outcome == ShortcutRecorder::Outcome::Accept)
            QCOMPARE(result.shortcut, (RecordingShortcut{keyCode, mask}));
    }

    void acceptedCombinationIsStoredAndEndsTheCapture()
    {
        // The default shortcut is shown on the button, and reset is disabled while the default is
        // in force.
        QCOMPARE(captureButton().text(), QStringLiteral("Ctrl+Shift+Super+R"));
        QVERIFY(!resetButton().isEnabled());
        QTest::mouseClick(&captureButton(), Qt::LeftButton);
        QVERIFY(recorder().isCapturing());
        QCOMPARE(captureButton().text(), QStringLiteral("Press keys\u2026 (Esc cancels)"));
        // The application's own grab is let go so the current combination
        // can be pressed as well.
        QVERIFY(!backend->held);

        // Ignored presses change nothing, type nothing, and the capture goes on.
        press(keyPress(Qt::Key_A, Qt::NoModifier, ScanA, "a"));
        press(keyPress(Qt::Key_A, Qt::ShiftModifier, ScanA, "A"));
        press(keyPress(Qt::Key_Control, Qt::ControlModifier, ScanControlL));
        // A short wait lets any queued handling run before the checks.
        QTest::qWait(20);
        QVERIFY(recorder().isCapturing());
        QCOMPARE(elsewhere->text(), QString());
        QCOMPARE(hotkeys->shortcut(), RecordingShortcut::defaultShortcut());

        // Shift+Super+R is accepted as {15, 0x300}: stored in the manager, saved to defaults and
        // grabbed again by the backend.
        press(keyPress(Qt::Key_R, Qt::ShiftModifier | Qt::MetaModifier, ScanR, "R"));
        QTRY_VERIFY(!recorder().isCapturing());
        QCOMPARE(hotkeys->shortcut(), (RecordingShortcut{15, 0x300}));
        QCOMPARE(talvoro::Defaults::integer(HotkeyManager::modifiersKey), std::optional<std::int64_t>(0x300));
        QCOMPARE(backend->held, std::optional(RecordingShortcut{15, 0x300}));
        QCOMPARE(captureButton().text(), QStringLiteral("Shift+Super+R"));

        // Reset is enabled now and restores the default at once.
        QVERIFY(resetButton().isEnabled());
        // Reset restores the default at once, without waiting on the event loop.
        QTest::mouseClick(&resetButton(), Qt::LeftButton);
        QCOMPARE(hotkeys->shortcut(), RecordingShortcut::defaultShortcut());
        QVERIFY(!resetButton().isEnabled());
        QCOMPARE(captureButton().text(), QStringLiteral("Ctrl+Shift+Super+R"));

        // After the capture, keys reach widgets again.
        press(keyPress(Qt::Key_A, Qt::NoModifier, ScanA, "a"));
        QCOMPARE(elsewhere->text(), QStringLiteral("a"));
    }

    // Both presses arrive before the event loop turns, and the later one, Alt+Space as {49,
    // 0x800}, is the one kept.
    void lastAcceptedCombinationStays()
    {
        recorder().startCapture();
        press(keyPress(Qt::Key_K, Qt::ControlModifier, ScanK));
        press(keyPress(Qt::Key_Space, Qt::AltModifier, ScanSpace));
        QTRY_VERIFY(!recorder().isCapturing());
        QCOMPARE(hotkeys->shortcut(), (RecordingShortcut{49, 0x800}));
    }

    void ctrlQBecomesTheShortcutInsteadOfQuitting()
    {
        // A Quit action on Ctrl+Q, as the main window has.
        QMainWindow main;
        int quits = 0;
        auto* quit = main.addAction(QStringLiteral("Quit"));
        quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
        // An application-wide shortcut fires from any window, the settings window included.
        quit->setShortcutContext(Qt::ApplicationShortcut);
        connect(quit, &QAction::triggered, this, [&quits] { ++quits; });
        main.show();
        // The settings window must be active so the key click goes through shortcut matching
        // there.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        recorder().startCapture();
        // QTest sends the shortcut-override step first, as real key presses do.
        QTest::keyClick(&captureButton(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!recorder().isCapturing());
        // Quit never fired, and Ctrl+Q is stored as {12, 0x1000}.
        QCOMPARE(quits, 0);
        QCOMPARE(hotkeys->shortcut(), (RecordingShortcut{12, 0x1000}));

        // Outside a capture Ctrl+Q quits as before.
        QTest::keyClick(&captureButton(), Qt::Key_Q, Qt::ControlModifier);
        // Once the capture has ended, the same click reaches the Quit action.
        QCOMPARE(quits, 1);
    }

    // Escape cancels with any of these modifiers, Ctrl included.
    void escapeCancels_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Escape") << 0;
        QTest::newRow("Super+Escape") << int(Qt::MetaModifier);
        QTest::newRow("Ctrl+Escape") << int(Qt::ControlModifier);
    }
    void escapeCancels()
    {
        QFETCH(int, modifiers);
        // A non-default shortcut set first shows that cancelling keeps the current one rather than
        // restoring the default.
        hotkeys->setShortcut({4, 0x800});
        QTest::mouseClick(&captureButton(), Qt::LeftButton);
        press(keyPress(Qt::Key_Escape, Qt::KeyboardModifiers(modifiers), ScanEscape));
        QTRY_VERIFY(!recorder().isCapturing());
        QCOMPARE(hotkeys->shortcut(), (RecordingShortcut{4, 0x800}));
        QCOMPARE(captureButton().text(), QStringLiteral("Alt+H"));
        // After the cancel the backend grabs the kept shortcut again.
        QCOMPARE(backend->held, std::optional(RecordingShortcut{4, 0x800}));
    }

    void clickingTheButtonAgainEndsTheCapture()
    {
        QTest::mouseClick(&captureButton(), Qt::LeftButton);
        QVERIFY(recorder().isCapturing());
        // A second click ends the capture at once, and the default shortcut is grabbed again.
        QTest::mouseClick(&captureButton(), Qt::LeftButton);
        QVERIFY(!recorder().isCapturing());
        QCOMPARE(backend->held, std::optional(RecordingShortcut::defaultShortcut()));
    }

    void leavingThePaneEndsTheCapture_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("another tab") << false;
        QTest::newRow("window closed") << true;
    }
    void leavingThePaneEndsTheCapture()
    {
        QFETCH(bool, closeWindow);
        QTest::mouseClick(&captureButton(), Qt::LeftButton);
        QVERIFY(recorder().isCapturing());
        if (closeWindow)
            window->close();
        else
            window->tabs().setCurrentIndex(1);
        // Leaving the pane ends the capture at once, with no wait.
        QVERIFY(!recorder().isCapturing());
        QCOMPARE(hotkeys->shortcut(), RecordingShortcut::defaultShortcut());
        QCOMPARE(backend->held, std::optional(RecordingShortcut::defaultShortcut()));
        // A press that a capture would accept changes nothing after leaving the pane.
        press(keyPress(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, ScanR));
        QTest::qWait(20);
        QCOMPARE(hotkeys->shortcut(), RecordingShortcut::defaultShortcut());
        // Plain keys reach widgets again.
        press(keyPress(Qt::Key_B, Qt::NoModifier, 0, "b"));
        QCOMPARE(elsewhere->text(), QStringLiteral("b"));
    }

    void switchAndConflictNote()
    {
        QVERIFY(!conflictNote().isVisible());
        // With refuse set, the backend rejects the grab of Ctrl+K, and the note appears.
        backend->refuse = true;
        hotkeys->setShortcut({40, 0x1000});
        QVERIFY(conflictNote().isVisible());
        // The window grows to show the whole note.
        QTRY_VERIFY(window->height() >= window->minimumSizeHint().height());
        // The extra wait lets layout settle before the label's height is measured.
        QTest::qWait(50);
        auto* note = conflictNote().findChildren<QLabel*>().last();
        // The label is tall enough for its wrapped text at its current width.
        QVERIFY(note->height() >= note->heightForWidth(note->width()));
        talvoro::test::saveScreenshot(*window, QStringLiteral("settings-general-conflict"));
        const int heightWithNote = window->height();

        // Off: only header, switch and footer; the note never shows.
        enabledSwitch().click();
        QVERIFY(!hotkeys->isEnabled());
        // Turning the switch off is saved as false in the defaults.
        QCOMPARE(talvoro::Defaults::boolean(HotkeyManager::enabledKey), std::optional(false));
        QVERIFY(!captureButton().isVisible());
        QVERIFY(!resetButton().isVisible());
        QVERIFY(!conflictNote().isVisible());
        // The window follows its content's height and keeps its width.
        QTRY_VERIFY(window->height() < heightWithNote);
        QCOMPARE(window->width(), 560);
        talvoro::test::saveScreenshot(*window, QStringLiteral("settings-general-off"));

        // On again: the kept shortcut comes back into view and into force.
        backend->refuse = false;
        enabledSwitch().click();
        QVERIFY(hotkeys->isEnabled());
        QVERIFY(captureButton().isVisible());
        // Ctrl+K was kept while the switch was off and is shown and grabbed again.
        QCOMPARE(captureButton().text(), QStringLiteral("Ctrl+K"));
        QCOMPARE(backend->held, std::optional(RecordingShortcut{40, 0x1000}));
        QVERIFY(!conflictNote().isVisible());
    }

    void noteSaysWhyTheDesktopRefused()
    {
        QVERIFY(!conflictNote().isVisible());

        // A desktop that lets no app hold a global shortcut: another
        // combination cannot help, and the note says so, not that the keys
        // are taken.
        backend->refuse = true;
        backend->why = talvoro::ShortcutRefusal::noGlobalShortcuts;
        // A capture of Ctrl+K under a refusing backend still stores the shortcut.
        QTest::mouseClick(&captureButton(), Qt::LeftButton);
        press(keyPress(Qt::Key_K, Qt::ControlModifier, ScanK));
        QTRY_VERIFY(!recorder().isCapturing());
        QCOMPARE(hotkeys->shortcut(), (RecordingShortcut{40, 0x1000}));
        QVERIFY(conflictNote().isVisible());
        QCOMPARE(noteText(),
                 QStringLiteral("This desktop lets no app set a global shortcut. Inside Talvoro it still works."));
        // The switch stays on despite the refusal.
        QVERIFY(enabledSwitch().isChecked());
        QTRY_VERIFY(window->height() >= window->minimumSizeHint().height());
        QTest::qWait(50);
        auto* note = conflictNote().findChild<talvoro::WrappingLabel*>();
        QVERIFY(note->height() >= note->heightForWidth(note->width()));
        talvoro::test::saveScreenshot(*window, QStringLiteral("settings-general-no-global-shortcuts"));

        // Still refused, now for another reason: the note follows although
        // the refusal itself never went away.
        backend->why = talvoro::ShortcutRefusal::combinationRefused;
        // Resetting to the default is refused again, now with the other reason, and the note's
        // text changes to match.
        QTest::mouseClick(&resetButton(), Qt::LeftButton);
        QCOMPARE(hotkeys->shortcut(), RecordingShortcut::defaultShortcut());
        QVERIFY(conflictNote().isVisible());
        QCOMPARE(noteText(), QStringLiteral("This combination is already taken by another app \u2014 pick a "
                                            "different one. Inside Talvoro it still works."));
    }

    void screenshot()
    {
        // The window keeps a width of 560 and General is its first tab.
        QCOMPARE(window->width(), 560);
        QCOMPARE(window->tabs().tabText(0), QStringLiteral("General"));
        // Every button must have an accessible name; a failure names the button by its object
        // name.
        for (auto* widget : window->findChildren<QAbstractButton*>())
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
        talvoro::test::saveScreenshot(*window, QStringLiteral("settings-general"));
        QTest::mouseClick(&captureButton(), Qt::LeftButton);
        QTest::qWait(50);
        // The prompt fits the button.
        QVERIFY(captureButton().width() >= captureButton().sizeHint().width());
        talvoro::test::saveScreenshot(*window, QStringLiteral("settings-general-capturing"));
    }
};

QTEST_MAIN(GeneralPaneTest)
#include "general_pane_test.moc"
