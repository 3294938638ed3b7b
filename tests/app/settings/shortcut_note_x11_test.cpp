// The note under the global-shortcut switch says why the desktop refused the
// shortcut, in the real program: on a Wayland compositor whose session offers
// no GlobalShortcuts portal no combination can be had, so the note says the
// desktop lets no app set one; on an X server where another client holds the
// combination, the note says it is taken. The program is driven from
// outside, through what it publishes for assistive technologies.
#include "AccessibilityBus.h"
#include "AppTestEnvironment.h"
#include "OwnDisplayServer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using talvoro::test::Accessible;
using talvoro::test::AccessibilityBus;
using talvoro::test::Desktop;
using talvoro::test::OwnDisplayServer;

namespace {

const QString noShortcutsNote =
    QStringLiteral("This desktop lets no app set a global shortcut. Inside Talvoro it still works.");
const QString takenNote = QStringLiteral(
    "This combination is already taken by another app \u2014 pick a different one. Inside Talvoro it still works.");

// Another X client holding Ctrl+Shift+Super+R (R is keycode 27, Super is
// Mod4 on the server's keymap), the program's default combination, for as
// long as it lives.
class ForeignGrab {
public:
    ForeignGrab() : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_)) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 0, root,
                                              XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4, 27,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        held_ = !error;
        std::free(error);
    }
    ~ForeignGrab() { xcb_disconnect(connection_); }
    ForeignGrab(const ForeignGrab&) = delete;
    ForeignGrab& operator=(const ForeignGrab&) = delete;
    bool held() const { return held_; }

private:
    xcb_connection_t* connection_;
    bool held_ = false;
};

} // namespace

class ShortcutNoteTest : public QObject {
    Q_OBJECT

    talvoro::test::AppTestEnvironment env_;
    std::optional<AccessibilityBus> bus_;
    std::optional<OwnDisplayServer> display_;
    QProcess app_;
    std::optional<Accessible> application_;

    // A real click on the session's X server; on a compositor, which takes
    // no made-up input, as assistive technology presses.
    void press(const QString& role, const QString& name)
    {
        const auto target = bus_->waitFor(*application_, role, name);
        QVERIFY2(target, qPrintable(QStringLiteral("no %1 “%2” on screen").arg(role, name)));
        try {
            if (display_) display_->press(*bus_, *target);
            else talvoro::test::clickAt(bus_->extents(*target));
        } catch (const std::runtime_error& error) {
            QFAIL(error.what());
        }
    }

private slots:
    void initTestCase()
    {
        try {
            bus_.emplace(env_.folder().root() / "runtime");
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        // The test's own session bus has no desktop portal, nor one it could
        // start on demand: what a Weston or sway session without
        // xdg-desktop-portal's GlobalShortcuts offers.
        const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
        QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
        QVERIFY2(names, "no session bus");
        QVERIFY2(!names->isServiceRegistered(portal), "the test's session bus has a desktop portal");
        const QDBusMessage activatable = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
        QVERIFY2(activatable.type() == QDBusMessage::ReplyMessage, qPrintable(activatable.errorMessage()));
        QVERIFY2(!activatable.arguments().value(0).toStringList().contains(portal),
                 "the test's session bus can start a desktop portal");
    }

    void cleanup()
    {
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(15000)) {
                app_.kill();
                app_.waitForFinished(5000);
            }
        }
        application_.reset();
        display_.reset();
    }

    void noteSaysWhy_data()
    {
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("notShown");
        QTest::newRow("Wayland without the portal") << Desktop::wayland << noShortcutsNote << takenNote;
        QTest::newRow("X11, combination held by another client") << Desktop::x11 << takenNote << noShortcutsNote;
    }
    void noteSaysWhy()
    {
        QFETCH(Desktop, desktop);
        QFETCH(QString, note);
        QFETCH(QString, notShown);

        QProcessEnvironment environment = AccessibilityBus::accessibleEnvironment(QProcessEnvironment::systemEnvironment());
        std::unique_ptr<ForeignGrab> grab;
        if (desktop == Desktop::wayland) {
            const fs::path runtime = env_.folder().root() / "app-runtime";
            fs::create_directories(runtime);
            fs::permissions(runtime, fs::perms::owner_all);
            try {
                display_.emplace(desktop, runtime);
            } catch (const std::exception& error) {
                QFAIL(error.what());
            }
            display_->addTo(environment);
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        } else {
            // The private session's own X server, where screenshots are
            // taken; it is an X11 session whatever the caller's is.
            environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
            grab = std::make_unique<ForeignGrab>();
            QVERIFY2(grab->held(), "the other client could not grab Ctrl+Shift+Super+R");
        }

        app_.setProcessEnvironment(environment);
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app_.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY2(app_.waitForStarted(10000), qPrintable(app_.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT((application_ = bus_->applicationOf(app_.processId())) || app_.state() != QProcess::Running,
                                 20000);
        QVERIFY2(application_, "the program published no widgets");

        // The main window registers the shortcut as it comes up; the
        // settings open on the General tab.
        press(QStringLiteral("push button"), QStringLiteral("Settings…"));
        if (QTest::currentTestFailed()) return;
        // A label is read by its name, which is the note's whole text.
        QVERIFY2(bus_->waitFor(*application_, QStringLiteral("label"), note),
                 qPrintable(QStringLiteral("no note “%1” on screen").arg(note)));
        // The window is up with its note: a search that finds nothing for a
        // while finds nothing at all.
        QVERIFY(!bus_->waitFor(*application_, QStringLiteral("label"), notShown, 1000));
        // The switch stays on: inside the program the combination works.
        QVERIFY(bus_->waitFor(*application_, QStringLiteral("check box"), QStringLiteral("Global recording shortcut")));

        if (desktop == Desktop::x11) {
            const auto window = bus_->waitFor(*application_, QStringLiteral("filler"), QStringLiteral("Settings"));
            QVERIFY2(window, "no settings window");
            QTest::qWait(300); // let the pane finish painting
            try {
                talvoro::test::saveScreenArea(bus_->extents(*window), QStringLiteral("shortcut-note-taken-x11"));
            } catch (const std::runtime_error& error) {
                QFAIL(error.what());
            }
        }
    }

    void cleanupTestCase() { bus_.reset(); }
};

QTEST_MAIN(ShortcutNoteTest)
#include "shortcut_note_x11_test.moc"
