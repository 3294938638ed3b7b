// The global shortcut through the desktop portal (Wayland), against a fake
// portal on a private D-Bus bus started by this test: a bound shortcut runs
// the action when the desktop reports it activated. A missing portal or
// interface and a refused session or bind mean the desktop gives no app a
// global shortcut; a trigger other than the one asked for refuses only that
// combination.
#include "AppTestEnvironment.h"

#include "app/shortcut/HotkeyManager.h"
#include "app/shortcut/PortalShortcut.h"
#include "app/shortcut/PortalShortcutBackend.h"
#include "core/Defaults.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QtTest>

#include <filesystem>

#include <signal.h>

using talvoro::HotkeyManager;
using talvoro::PortalShortcutBackend;
using talvoro::PortalShortcutList;
using talvoro::RecordingShortcut;
using talvoro::ShortcutRefusal;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The portal side of the conversation, served on its own bus connection.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
public:
    // The connection is kept to send the Activated and Response signals on it.
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    // What the desktop answers to a session request and to a bind: 0 (and
    // this trigger description), or another response code (1 cancelled by
    // the user, 2 failed).
    uint sessionResponse = 0;
    // Applied to every bind, whatever the session or shortcuts.
    uint bindResponse = 0;
    // Written as trigger_description into each shortcut of a successful bind's results.
    QString assignedTrigger;
    int sessions = 0;
    // Every received shortcut list is recorded, including one rejected for naming the wrong
    // session.
    QList<PortalShortcutList> binds;
    // Remembered even when the session is refused, so a refused session can still be sent
    // activations.
    QString lastSession;

    // The signal goes out with no destination, so any connection on the bus listening for it
    // receives it.
    void activate(const QString& session, const QString& id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap{};
        bus_.send(signal);
    }

public slots:
    // Builds the request and session paths from the caller's tokens; with sender ":1.42" and
    // handle_token "t" the request is /org/freedesktop/portal/desktop/request/1_42/t. The session
    // handle is returned in the results only when the response is 0.
    QDBusObjectPath CreateSession(const QVariantMap& options)
    {
        ++sessions;
        const QString request = requestPath(options.value(QStringLiteral("handle_token")).toString());
        const QString session = portalPath + QStringLiteral("/session/") + senderPart() + QLatin1Char('/')
            + options.value(QStringLiteral("session_handle_token")).toString();
        lastSession = session;
        respondLater(request, sessionResponse,
                     sessionResponse == 0 ? QVariantMap{{QStringLiteral("session_handle"), session}} : QVariantMap{});
        return QDBusObjectPath(request);
    }

    // A bind on any path other than the last session answers 2; otherwise the results carry the
    // bound shortcuts with the response code in bindResponse, even a nonzero one.
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const talvoro::PortalShortcutList& shortcuts,
                                  const QString&, const QVariantMap& options)
    {
        binds << shortcuts;
        const QString request = requestPath(options.value(QStringLiteral("handle_token")).toString());
        if (session.path() != lastSession) {
            respondLater(request, 2, {});
            return QDBusObjectPath(request);
        }
        PortalShortcutList bound;
        // Each shortcut is a copy, so the list stored in binds keeps the properties the app sent.
        for (auto shortcut : shortcuts) {
            shortcut.properties.insert(QStringLiteral("trigger_description"), assignedTrigger);
            bound << shortcut;
        }
        respondLater(request, bindResponse, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        return QDBusObjectPath(request);
    }

private:
    // Drops the leading colon of the caller's unique name and turns its dots into underscores, as
    // in ":1.42" to "1_42".
    QString senderPart() const
    {
        QString sender = message().service().mid(1);
        return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    QString requestPath(const QString& token) const
    {
        return portalPath + QStringLiteral("/request/") + senderPart() + QLatin1Char('/') + token;
    }
    // The answer comes as a signal after the method has returned, as the
    // real portal does.
    void respondLater(const QString& request, uint response, const QVariantMap& results)
    {
        // The portal is the timer's context, so an answer still pending when it is destroyed is
        // never sent.
        QTimer::singleShot(10, this, [this, request, response, results] {
            QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << results;
            bus_.send(signal);
        });
    }

    QDBusConnection bus_;
};

// A desktop portal from before GlobalShortcuts, or one whose desktop has no
// backend for it: the service and its object are there, the interface is not.
class PortalWithoutShortcuts : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public slots:
    // The only slot; with this object at the portal path the service answers, yet no
    // GlobalShortcuts interface is found there.
    uint version() { return 1; }
};

enum class Portal { absent, withoutShortcuts, present };

} // namespace

// Needed for Portal to serve as a QTest data column.
Q_DECLARE_METATYPE(Portal)

class HotkeyPortalTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;
    QProcess busDaemon;
    QString address;
    // Counts connections so each gets a new name; connectToBus with a name already in use hands
    // back the existing connection.
    int connections = 0;

    QDBusConnection connect(const QString& role)
    {
        // The first portal connection is named "portal1", the next app one "app2", and so on.
        return QDBusConnection::connectToBus(address, role + QString::number(++connections));
    }

private slots:
    // The D-Bus types are registered before anything is marshalled; --print-address=1 makes the
    // daemon write its address as the first line of its output.
    void initTestCase()
    {
        talvoro::PortalShortcut::registerDBusTypes();
        busDaemon.start(QStringLiteral("dbus-daemon"),
                        {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(busDaemon.waitForStarted(5000), "dbus-daemon did not start");
        QTRY_VERIFY_WITH_TIMEOUT(busDaemon.canReadLine(), 5000);
        address = QString::fromUtf8(busDaemon.readLine()).trimmed();
        QVERIFY2(!address.isEmpty(), "dbus-daemon gave no address");
    }

    // The stored file is removed, so each test asks for the default shortcut.
    void init()
    {
        // Every test starts from no stored shortcut.
        std::filesystem::remove(talvoro::Defaults::filePath());
    }

    void cleanupTestCase()
    {
        if (busDaemon.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(busDaemon.processId()), SIGTERM);
            busDaemon.waitForFinished(5000);
        }
    }

    void boundShortcutRunsTheAction()
    {
        QDBusConnection portalBus = connect(QStringLiteral("portal"));
        FakePortal portal(portalBus);
        portal.assignedTrigger = QStringLiteral("Ctrl+Shift+Meta+R");
        // The object is exported before the well-known name is claimed, so a caller that finds the
        // name also finds the interface.
        QVERIFY(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // Disconnecting at scope end releases the portal name, so the next test starts with no
        // portal.
        const auto leave = qScopeGuard([&portalBus] { QDBusConnection::disconnectFromBus(portalBus.name()); });

        // The app talks over its own connection, distinct from the portal's, as two processes
        // would.
        HotkeyManager manager(std::make_unique<PortalShortcutBackend>(connect(QStringLiteral("app"))));
        int presses = 0;
        manager.setAction([&presses] { ++presses; });
        QTRY_VERIFY(manager.isRegistered());
        QVERIFY(!manager.registrationFailed());
        QCOMPARE(portal.sessions, 1);
        QCOMPARE(portal.binds.size(), 1);
        QCOMPARE(portal.binds[0].size(), 1);
        // The default shortcut is asked for in portal notation, CTRL+SHIFT+LOGO+r.
        QCOMPARE(portal.binds[0][0].properties.value("preferred_trigger").toString(),
                 QStringLiteral("CTRL+SHIFT+LOGO+r"));

        portal.activate(portal.lastSession, PortalShortcutBackend::shortcutId);
        QTRY_COMPARE(presses, 1);
        // Another session's or another shortcut's activation is not ours.
        portal.activate(portal.lastSession + QStringLiteral("x"), PortalShortcutBackend::shortcutId);
        portal.activate(portal.lastSession, QStringLiteral("other"));
        // The 200 ms give the two stray signals time to arrive before the count is checked.
        QTest::qWait(200);
        QCOMPARE(presses, 1);

        // Each registration binds once, in a new session.
        manager.setShortcut({49, RecordingShortcut::option | RecordingShortcut::command});
        // The assigned trigger must describe the new shortcut for the registration below to
        // succeed.
        portal.assignedTrigger = QStringLiteral("<Alt><Super>space");
        QTRY_COMPARE(portal.binds.size(), 2);
        QCOMPARE(portal.sessions, 2);
        QCOMPARE(portal.binds[1][0].properties.value("preferred_trigger").toString(),
                 QStringLiteral("ALT+LOGO+space"));
        QTRY_VERIFY(manager.isRegistered());

        // Switched off: activations are ignored.
        const QString session = portal.lastSession;
        // Disabled, the manager ignores even an activation of the session that was bound.
        manager.setEnabled(false);
        portal.activate(session, PortalShortcutBackend::shortcutId);
        QTest::qWait(200);
        QCOMPARE(presses, 1);
    }

    // Codes 1 and 2 for the session or bind mean no global shortcuts at all, regardless of the
    // trigger; only a successful bind whose trigger, empty included, differs from the request
    // refuses just that combination.
    void refusals_data()
    {
        QTest::addColumn<Portal>("portalKind");
        QTest::addColumn<uint>("sessionResponse");
        QTest::addColumn<uint>("bindResponse");
        QTest::addColumn<QString>("assignedTrigger");
        QTest::addColumn<ShortcutRefusal>("refusal");
        const auto none = ShortcutRefusal::noGlobalShortcuts, combination = ShortcutRefusal::combinationRefused;
        QTest::newRow("no portal") << Portal::absent << 0u << 0u << QString() << none;
        QTest::newRow("portal without GlobalShortcuts") << Portal::withoutShortcuts << 0u << 0u << QString() << none;
        QTest::newRow("session refused") << Portal::present << 2u << 0u << QStringLiteral("Ctrl+Shift+Meta+R") << none;
        QTest::newRow("bind cancelled") << Portal::present << 0u << 1u << QStringLiteral("Ctrl+Shift+Meta+R") << none;
        QTest::newRow("bind failed") << Portal::present << 0u << 2u << QString() << none;
        QTest::newRow("other trigger") << Portal::present << 0u << 0u << QStringLiteral("Ctrl+Alt+P") << combination;
        QTest::newRow("no trigger") << Portal::present << 0u << 0u << QString() << combination;
    }
    void refusals()
    {
        QFETCH(Portal, portalKind);
        QFETCH(uint, sessionResponse);
        QFETCH(uint, bindResponse);
        QFETCH(QString, assignedTrigger);
        QFETCH(ShortcutRefusal, refusal);
        QDBusConnection portalBus = connect(QStringLiteral("portal"));
        FakePortal portal(portalBus);
        portal.sessionResponse = sessionResponse;
        portal.bindResponse = bindResponse;
        portal.assignedTrigger = assignedTrigger;
        PortalWithoutShortcuts olderPortal;
        const auto leave = qScopeGuard([&portalBus] { QDBusConnection::disconnectFromBus(portalBus.name()); });
        if (portalKind != Portal::absent) {
            // The cast gives both branches of the conditional one pointer type.
            QObject* served = portalKind == Portal::present ? static_cast<QObject*>(&portal) : &olderPortal;
            QVERIFY(portalBus.registerObject(portalPath, served, QDBusConnection::ExportAllSlots));
            QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        }
        // For the absent case no name is owned on the bus, so the app's calls find no portal.
        HotkeyManager manager(std::make_unique<PortalShortcutBackend>(connect(QStringLiteral("app"))));
        int presses = 0;
        manager.setAction([&presses] { ++presses; });
        QTRY_VERIFY(manager.registrationFailed());
        QCOMPARE(manager.refusal(), refusal);
        QVERIFY(!manager.isRegistered());
        // Only a portal that speaks GlobalShortcuts records a session to send an activation to,
        // and after a refusal that activation must not run the action.
        if (portalKind == Portal::present) {
            portal.activate(portal.lastSession, PortalShortcutBackend::shortcutId);
            QTest::qWait(200);
            QCOMPARE(presses, 0);
        }
    }

    // Each description is matched against the default shortcut: notation and modifier order do not
    // matter, while the modifier set must match exactly, the key must be the same, and any unknown
    // word or an empty text fails.
    void triggerDescriptions_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("matches");
        QTest::newRow("portal notation") << "CTRL+SHIFT+LOGO+r" << true;
        QTest::newRow("KDE") << "Ctrl+Shift+Meta+R" << true;
        QTest::newRow("GNOME accelerator") << "<Control><Shift><Super>r" << true;
        QTest::newRow("other order") << "Shift+Super+Ctrl+R" << true;
        QTest::newRow("missing modifier") << "Ctrl+Shift+R" << false;
        QTest::newRow("extra modifier") << "Ctrl+Alt+Shift+Meta+R" << false;
        QTest::newRow("other key") << "Ctrl+Shift+Meta+T" << false;
        QTest::newRow("unknown word") << "Hyper+Ctrl+Shift+Meta+R" << false;
        QTest::newRow("empty") << "" << false;
    }
    void triggerDescriptions()
    {
        QFETCH(QString, description);
        QFETCH(bool, matches);
        QCOMPARE(PortalShortcutBackend::triggerMatches(description, RecordingShortcut::defaultShortcut()), matches);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(HotkeyPortalTest)
#include "hotkey_portal_test.moc"
