// The global shortcut's value and its manager, against a scripted desktop:
// display texts, key positions, what is read from and written to the
// defaults, and when the combination is registered, refused or let go.
#include "AppTestEnvironment.h"
#include "ScriptedShortcutBackend.h"

#include "app/shortcut/HotkeyManager.h"
#include "app/shortcut/RecordingShortcut.h"
#include "core/Defaults.h"

#include <QtTest>

#include <filesystem>
#include <fstream>

using talvoro::Defaults;
using talvoro::GlobalShortcutBackend;
using talvoro::HotkeyManager;
using talvoro::RecordingShortcut;

namespace {

// Returns the manager together with a raw pointer to its scripted backend, so a test can both
// script the backend and inspect what it holds. The manager owns the backend, so the pointer is
// valid only until the test deletes the manager.
std::pair<HotkeyManager*, talvoro::test::ScriptedShortcutBackend*> makeManager(QObject* parent)
{
    auto backend = std::make_unique<talvoro::test::ScriptedShortcutBackend>();
    // Taken before the move: once moved into the manager, backend is empty and get() would give
    // null.
    auto* raw = backend.get();
    return {new HotkeyManager(std::move(backend), parent), raw};
}

} // namespace

class HotkeyTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;

private slots:
    // Each test starts with nothing stored; removing a file that does not exist just returns
    // false.
    void init()
    {
        std::filesystem::remove(Defaults::filePath());
    }

    // The modifier texts always come out as Ctrl, Alt, Shift, Super, whatever the bit order. The
    // rows show 0x100 as Super, 0x800 as Alt and 0x1000 as Ctrl, so 0x900 gives "Alt+Super+Space".
    // Bits such as 0x1 and 0x400 fall away, which leaves "Alt+1".
    void displayText_data()
    {
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::newRow("default") << 15u << 0x1300u << "Ctrl+Shift+Super+R";
        QTest::newRow("super alt space") << 49u << 0x900u << "Alt+Super+Space";
        QTest::newRow("all four, fixed order") << 40u << 0x1B00u << "Ctrl+Alt+Shift+Super+K";
        QTest::newRow("unnamed key") << 53u << 0x1000u << "Ctrl+Key 53";
        QTest::newRow("other bits ignored") << 18u << (0x800u | 0x1u | 0x400u) << "Alt+1";
        QTest::newRow("function key") << 96u << 0x800u << "Alt+F5";
        QTest::newRow("return") << 36u << 0x100u << "Super+\u21A9";
        QTest::newRow("arrow") << 126u << 0x1000u << "Ctrl+\u2191";
        QTest::newRow("no modifiers") << 6u << 0u << "Z";
    }
    void displayText()
    {
        QFETCH(uint, keyCode);
        QFETCH(uint, modifiers);
        QFETCH(QString, text);
        // The extra parentheses keep the comma of the brace list from splitting QCOMPARE's macro
        // arguments.
        QCOMPARE((RecordingShortcut{keyCode, modifiers}.displayString()), text);
    }

    void keyNamesCoverTheNamedPositions()
    {
        // Every named position maps to a key of the keyboard and back, and
        // the names are the 55 of the table.
        QSet<QString> names;
        for (std::uint32_t code = 0; code < 128; ++code) {
            const QString name = RecordingShortcut::keyName(code);
            // The "Key " prefix marks the fallback text for a code without a name, as in "Key 53"
            // above. Those codes are not expected to round-trip.
            if (name.startsWith(QLatin1String("Key ")))
                continue;
            names.insert(name);
            const auto native = RecordingShortcut::nativeKeycodeForKeyCode(code);
            QVERIFY2(native, qPrintable(name));
            QCOMPARE(RecordingShortcut::keyCodeForNativeKeycode(*native), std::optional<std::uint32_t>(code));
        }
        QCOMPARE(names.size(), 55);
        // The X11/xkb codes of a few keys on any layout: R, Escape, Space, F1.
        QCOMPARE(RecordingShortcut::nativeKeycodeForKeyCode(15), std::optional<std::uint32_t>(27));
        QCOMPARE(RecordingShortcut::keyCodeForNativeKeycode(9), std::optional<std::uint32_t>(53));
        QCOMPARE(RecordingShortcut::nativeKeycodeForKeyCode(49), std::optional<std::uint32_t>(65));
        QCOMPARE(RecordingShortcut::nativeKeycodeForKeyCode(122), std::optional<std::uint32_t>(67));
        // Native keycode 0 and key code 1000, which lies outside the 0–127 range walked above,
        // both give empty optionals.
        QVERIFY(!RecordingShortcut::keyCodeForNativeKeycode(0));
        QVERIFY(!RecordingShortcut::nativeKeycodeForKeyCode(1000));
    }

    // An empty QKeySequence means no in-window equivalent: the rows expect none for Space, for
    // function key 122 and for the unnamed key 53. Super maps to Qt's Meta, and the return glyph
    // maps to Return.
    void inWindowShortcut_data()
    {
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("modifiers");
        QTest::addColumn<QKeySequence>("sequence");
        QTest::newRow("default") << 15u << 0x1300u << QKeySequence(QStringLiteral("Ctrl+Shift+Meta+R"));
        QTest::newRow("digit") << 26u << 0x800u << QKeySequence(QStringLiteral("Alt+7"));
        QTest::newRow("arrow") << 126u << 0x1000u << QKeySequence(QStringLiteral("Ctrl+Up"));
        QTest::newRow("return") << 36u << 0x100u << QKeySequence(QStringLiteral("Meta+Return"));
        QTest::newRow("space has a longer name") << 49u << 0x900u << QKeySequence();
        QTest::newRow("function key") << 122u << 0x1000u << QKeySequence();
        QTest::newRow("unnamed key") << 53u << 0x1000u << QKeySequence();
    }
    void inWindowShortcut()
    {
        QFETCH(uint, keyCode);
        QFETCH(uint, modifiers);
        QFETCH(QKeySequence, sequence);
        QCOMPARE((RecordingShortcut{keyCode, modifiers}.inWindowKeySequence()), sequence);
    }

    // The key code and mask are taken only as a valid pair; missing or out-of-range parts fall
    // back to the default 15/0x1300. A non-numeric code still reads as 0 and keeps the stored mask
    // 4096. A stored code without a mask gives 0/0. Enabled stays true unless a real boolean says
    // false.
    void loadsFromTheDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("modifiers");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing stored") << QByteArray() << 15u << 0x1300u << true;
        QTest::newRow("both stored") << QByteArray(R"({"hotkey.keyCode":49,"hotkey.modifiers":2304,"hotkey.enabled":false})")
                                     << 49u << 2304u << false;
        QTest::newRow("key without modifiers") << QByteArray(R"({"hotkey.keyCode":0})") << 0u << 0u << true;
        QTest::newRow("modifiers without key") << QByteArray(R"({"hotkey.modifiers":256})") << 15u << 0x1300u << true;
        QTest::newRow("non-numeric reads as 0") << QByteArray(R"({"hotkey.keyCode":"R","hotkey.modifiers":4096})")
                                                << 0u << 4096u << true;
        QTest::newRow("switch not a boolean") << QByteArray(R"({"hotkey.enabled":"no"})") << 15u << 0x1300u << true;
        QTest::newRow("negative code") << QByteArray(R"({"hotkey.keyCode":-1,"hotkey.modifiers":256})")
                                       << 15u << 0x1300u << true;
        QTest::newRow("mask beyond 32 bits") << QByteArray(R"({"hotkey.keyCode":1,"hotkey.modifiers":8589934592})")
                                             << 15u << 0x1300u << true;
        QTest::newRow("file is not JSON") << QByteArray("{{{") << 15u << 0x1300u << true;
    }
    void loadsFromTheDefaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(uint, keyCode);
        QFETCH(uint, modifiers);
        QFETCH(bool, enabled);
        // An empty row writes nothing, so the manager finds no file at all. The folder is created
        // first because it may not exist yet.
        if (!json.isEmpty()) {
            std::filesystem::create_directories(Defaults::filePath().parent_path());
            std::ofstream(Defaults::filePath()) << json.toStdString();
        }
        auto [manager, backend] = makeManager(this);
        QCOMPARE(manager->shortcut(), (RecordingShortcut{keyCode, modifiers}));
        QCOMPARE(manager->isEnabled(), enabled);
        // Loading registers nothing and writes nothing.
        QVERIFY(backend->calls.isEmpty());
        QCOMPARE(manager->registrationFailed(), false);
        // Reading must not create the file: with nothing stored, it must still be missing after
        // construction.
        if (json.isEmpty())
            QVERIFY(!std::filesystem::exists(Defaults::filePath()));
        delete manager;
    }

    // The grab is made only once an action exists and the switch is on. Turning the switch on
    // first leaves the backend holding nothing until setAction.
    void registersOnlyWithAnActionAndTheSwitchOn()
    {
        auto [manager, backend] = makeManager(this);
        manager->setEnabled(true);
        QVERIFY(!backend->held); // no action yet
        int runs = 0;
        manager->setAction([&runs] { ++runs; });
        QCOMPARE(backend->held, std::optional(RecordingShortcut::defaultShortcut()));
        QVERIFY(manager->isRegistered());

        // The action runs once per press, after the press is handled.
        backend->press();
        // Zero right after the press, because the action is queued. QTRY_COMPARE spins the event
        // loop, which lets it run.
        QCOMPARE(runs, 0);
        QTRY_COMPARE(runs, 1);

        manager->setEnabled(false);
        QVERIFY(!backend->held);
        // Switching off is stored under enabledKey, not only applied for the session.
        QCOMPARE(Defaults::boolean(HotkeyManager::enabledKey), std::optional(false));
        backend->press();
        // Gives any queued action time to run, so an unchanged count shows the press was dropped.
        QTest::qWait(20);
        QCOMPARE(runs, 1);
        delete manager;
    }

    void everyAssignmentStoresAndRegistersAgain()
    {
        auto [manager, backend] = makeManager(this);
        manager->setAction([] {});
        // Drops the entries from the first registration that setAction made, so only the two
        // assignments are compared.
        backend->calls.clear();
        QSignalSpy changed(manager, &HotkeyManager::shortcutChanged);
        const RecordingShortcut shortcut{49, 0x900};
        manager->setShortcut(shortcut);
        manager->setShortcut(shortcut);
        QCOMPARE(backend->calls, (QStringList{"unregister", "register Alt+Super+Space", "unregister",
                                              "register Alt+Super+Space"}));
        // Both assignments unregister, register and store again, but shortcutChanged fires only
        // for the first one, which really changed the value.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Defaults::integer(HotkeyManager::keyCodeKey), std::optional<std::int64_t>(49));
        QCOMPARE(Defaults::integer(HotkeyManager::modifiersKey), std::optional<std::int64_t>(0x900));
        // A second manager (the next start) reads the same.
        auto [again, againBackend] = makeManager(this);
        QCOMPARE(again->shortcut(), shortcut);
        delete again;
        delete manager;
    }

    void refusalIsReportedAndClearedByTheNextSuccess()
    {
        auto [manager, backend] = makeManager(this);
        QSignalSpy failed(manager, &HotkeyManager::registrationFailedChanged);
        backend->refuse = true;
        manager->setAction([] {});
        QVERIFY(manager->registrationFailed());
        QCOMPARE(manager->refusal(), talvoro::ShortcutRefusal::combinationRefused);
        QVERIFY(!manager->isRegistered());
        // A count of 1 means the flag went straight from false to true, with no reset signal in
        // between.
        QCOMPARE(failed.count(), 1); // straight to true, no flicker

        // Switching off lets go and clears the flag and its reason; on again
        // tries again.
        manager->setEnabled(false);
        QVERIFY(!manager->registrationFailed());
        QCOMPARE(manager->refusal(), talvoro::ShortcutRefusal::none);
        // The reason applies only while refuse is set: the next attempt is refused with
        // noGlobalShortcuts.
        backend->why = talvoro::ShortcutRefusal::noGlobalShortcuts;
        manager->setEnabled(true);
        QVERIFY(manager->registrationFailed());
        QCOMPARE(manager->refusal(), talvoro::ShortcutRefusal::noGlobalShortcuts);

        backend->refuse = false;
        // A new assignment makes a fresh attempt, and its success clears both the flag and the
        // reason.
        manager->setShortcut({18, 0x1000});
        QVERIFY(!manager->registrationFailed());
        QVERIFY(manager->isRegistered());
        delete manager;
    }

    void lateAnswersBelongToTheirAttempt()
    {
        // The portal answers later: a refusal of an attempt that was replaced
        // meanwhile must not mark the new one as refused.
        auto [manager, backend] = makeManager(this);
        // With answerLater the backend keeps its verdict until answer() is called, so the attempt
        // stays pending and is not yet failed.
        backend->answerLater = true;
        manager->setAction([] {});
        QVERIFY(!manager->registrationFailed());
        manager->setEnabled(false);
        backend->refuse = true;
        backend->answer(); // belongs to the attempt that was let go
        QVERIFY(!manager->registrationFailed());
        QVERIFY(!manager->isRegistered());
        delete manager;
    }

    void captureLetsGoOfTheGrabAndKeepsTheNote()
    {
        auto [manager, backend] = makeManager(this);
        backend->refuse = true;
        manager->setAction([] {});
        QVERIFY(manager->registrationFailed());
        backend->refuse = false;
        // The same combination as before, but an assignment always retries, this time with refuse
        // off.
        manager->setShortcut({15, 0x1300});
        QVERIFY(backend->held);

        manager->suspendForCapture(true);
        QVERIFY(!backend->held);
        // False because of the successful registration just before, not because of the suspension;
        // the refusal case follows below.
        QVERIFY(!manager->registrationFailed());
        // A new combination chosen during the capture is registered when the
        // capture ends, not before.
        manager->setShortcut({4, 0x800});
        QVERIFY(!backend->held);
        manager->suspendForCapture(false);
        QCOMPARE(backend->held, std::optional(RecordingShortcut{4, 0x800}));

        // While suspended a previous refusal stays on show.
        backend->refuse = true;
        manager->setShortcut({5, 0x800});
        QVERIFY(manager->registrationFailed());
        manager->suspendForCapture(true);
        QVERIFY(manager->registrationFailed());
        manager->suspendForCapture(false);
        delete manager;
    }

    void unwritableDefaultsKeepTheShortcutForTheSession()
    {
        // A folder where the defaults file belongs: writing fails, the
        // assignment still applies and nothing crashes.
        std::filesystem::create_directories(Defaults::filePath());
        auto [manager, backend] = makeManager(this);
        manager->setAction([] {});
        manager->setShortcut({49, 0x800});
        QCOMPARE(manager->shortcut(), (RecordingShortcut{49, 0x800}));
        QCOMPARE(backend->held, std::optional(RecordingShortcut{49, 0x800}));
        delete manager;
        std::filesystem::remove_all(Defaults::filePath());
    }
};

// A console application is enough because the backend is scripted. Its event loop is what
// QTRY_COMPARE and qWait spin.
QTEST_GUILESS_MAIN(HotkeyTest)
#include "hotkey_test.moc"
