/*
 * Starts a private accessibility bus launcher whose XDG_RUNTIME_DIR is the given folder, waits
 * until it publishes the bus address on the session bus, and connects to that address under a
 * fixed connection name. The query methods then address objects by service and path through the
 * Accessible, Component, Text and Action interfaces. Each call goes through call() with a 5 s
 * timeout, and most go through firstResult(), which turns an error or an empty reply into
 * std::runtime_error. find walks the showing part of the tree depth first. waitFor and
 * waitForFocus retry against a clock deadline while spinning the event loop, which is also what
 * delivers focus signals to the listener that watchFocus installs.
 */
#include "AccessibilityBus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QtTest>

#include <stdexcept>
#include <sys/stat.h>

namespace talvoro::test {
namespace {

constexpr const char* launcherProgram = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
// Milliseconds; used both as the D-Bus call timeout and, by name, by every query below.
constexpr int callTimeout = 5000;
// Bits of the first word of GetState's answer.
constexpr uint showingState = 25;

// Blocks until the reply arrives or callTimeout passes. Failures come back as error messages
// rather than exceptions, so each caller either checks the reply type or goes through firstResult.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, callTimeout);
}

// Rejects a reply that has no arguments as well as an error reply, so the front() below never runs
// on an empty list.
QVariant firstResult(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw std::runtime_error(("accessibility call failed: " + reply.errorMessage()).toStdString());
    return reply.arguments().front();
}

// Goes through org.freedesktop.DBus.Properties.Get. The value arrives wrapped in a QDBusVariant,
// and it is unwrapped here so callers get the plain QVariant.
QVariant property(const QDBusConnection& bus, const Accessible& object, const QString& interface, const QString& name)
{
    const QVariant value = firstResult(call(bus, object.service, object.path,
                                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                            {interface, name}));
    return value.value<QDBusVariant>().variant();
}

// Does nothing for a process that already ended. Otherwise it asks politely first and kills only
// if the process has not ended after 5 s.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// Takes the focus events off the bus: an object's "focused" state turning on.
class AccessibilityBus::FocusListener : public QObject {
    Q_OBJECT
public:
    // The last object reported as gaining focus. Each later event overwrites it, and nothing
    // clears it.
    std::optional<Accessible> focused;

public slots:
    void stateChanged(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        // The signal's first argument is read as the state name and the second as its new value.
        // Only "focused" turning on (1) is kept; losing focus and every other state are ignored.
        if (arguments.size() >= 2 && arguments[0].toString() == QStringLiteral("focused") && arguments[1].toInt() == 1)
            focused = Accessible{message.service(), message.path()};
    }
};

// QDBusConnection has no default constructor, so an empty name gives an unconnected placeholder
// that is reassigned once the address is known.
AccessibilityBus::AccessibilityBus(const std::filesystem::path& runtimeFolder) : bus_(QString())
{
    // The launcher keeps its socket in the runtime folder: a private one,
    // never the user's.
    std::filesystem::create_directories(runtimeFolder);
    ::chmod(runtimeFolder.c_str(), 0700);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeFolder.string()));
    launcher_.setProcessEnvironment(environment);
    // The launcher's error output goes straight to the test's own stderr, so its complaints show
    // up in the test log.
    launcher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher_.start(QString::fromLatin1(launcherProgram),
                    {QStringLiteral("--launch-immediately"), QStringLiteral("--a11y=1")});
    if (!launcher_.waitForStarted(5000))
        throw std::runtime_error(std::string(launcherProgram) + " did not start: " + launcher_.errorString().toStdString());

    // It takes its name on the session bus once the accessibility bus runs.
    QDBusConnectionInterface* session = QDBusConnection::sessionBus().interface();
    if (!session) throw std::runtime_error("no session bus");
    const QDeadlineTimer deadline(10000);
    QString address;
    // Polls every 50 ms and stops at the first address read, after 10 s, or when the launcher
    // exits. While the name is registered but GetAddress fails, the loop simply tries again.
    while (address.isEmpty() && !deadline.hasExpired() && launcher_.state() == QProcess::Running) {
        if (session->isServiceRegistered(QStringLiteral("org.a11y.Bus"))) {
            const QDBusMessage reply = call(QDBusConnection::sessionBus(), QStringLiteral("org.a11y.Bus"),
                                            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                            QStringLiteral("GetAddress"));
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                address = reply.arguments().front().toString();
        }
        if (address.isEmpty()) QThread::msleep(50);
    }
    // The launcher is stopped by hand before each throw, because the destructor does not run for
    // an object whose constructor threw.
    if (address.isEmpty()) {
        stop(launcher_);
        throw std::runtime_error("the accessibility bus did not come up");
    }
    // The destructor disconnects by this same name, so the two must stay equal.
    bus_ = QDBusConnection::connectToBus(address, QStringLiteral("talvoro-test-accessibility"));
    if (!bus_.isConnected()) {
        stop(launcher_);
        throw std::runtime_error("cannot connect to the accessibility bus at " + address.toStdString());
    }
}

// Drops the listener first, while the connection it is attached to still exists, then the
// connection, and the launcher last.
AccessibilityBus::~AccessibilityBus()
{
    focus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("talvoro-test-accessibility"));
    stop(launcher_);
}

// Takes the environment by value and returns the changed copy, meant for programs the tests start
// so that they publish their accessibility tree.
QProcessEnvironment AccessibilityBus::accessibleEnvironment(QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

// Lists every unique name (those starting with ':'), asks the bus daemon for each name's process
// id, and returns the root of the first connection of that process that answers GetChildren. No
// match, or a failed ListNames, gives nullopt.
std::optional<Accessible> AccessibilityBus::applicationOf(qint64 pid) const
{
    const QString dbus = QStringLiteral("org.freedesktop.DBus");
    const QDBusMessage names = call(bus_, dbus, QStringLiteral("/org/freedesktop/DBus"), dbus, QStringLiteral("ListNames"));
    if (names.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    for (const QString& name : names.arguments().front().toStringList()) {
        if (!name.startsWith(QLatin1Char(':'))) continue;
        const QDBusMessage owner = call(bus_, dbus, QStringLiteral("/org/freedesktop/DBus"), dbus,
                                        QStringLiteral("GetConnectionUnixProcessID"), {name});
        if (owner.type() != QDBusMessage::ReplyMessage || owner.arguments().front().toLongLong() != pid) continue;
        const Accessible root{name, QString::fromLatin1(rootPath)};
        const QDBusMessage probe = call(bus_, name, root.path, QString::fromLatin1(accessibleInterface),
                                        QStringLiteral("GetChildren"));
        // A process can own several connections; only one that actually serves the accessible root
        // counts, so the others keep the loop going.
        if (probe.type() == QDBusMessage::ReplyMessage) return root;
    }
    return std::nullopt;
}

// GetChildren answers an array of (service, object path) structures. They are read one by one in
// the order given.
std::vector<Accessible> AccessibilityBus::children(const Accessible& object) const
{
    const QVariant answer = firstResult(call(bus_, object.service, object.path, QString::fromLatin1(accessibleInterface),
                                             QStringLiteral("GetChildren")));
    const QDBusArgument list = answer.value<QDBusArgument>();
    std::vector<Accessible> found;
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        found.push_back({service, path.path()});
    }
    list.endArray();
    return found;
}

QString AccessibilityBus::name(const Accessible& object) const
{
    return property(bus_, object, QString::fromLatin1(accessibleInterface), QStringLiteral("Name")).toString();
}

// Calling it again is a no-op. Empty service and path in connect() catch the signal from any
// sender on the bus.
void AccessibilityBus::watchFocus()
{
    if (focus_) return;
    focus_ = std::make_unique<FocusListener>();
    if (!bus_.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                      focus_.get(), SLOT(stateChanged(QDBusMessage))))
        throw std::runtime_error("cannot listen to the accessibility bus's events");
    // Programs send their events only while the registry lists a listener.
    const QDBusMessage reply = call(bus_, QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                                    QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
                                    {QStringLiteral("object:state-changed:focused")});
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(("cannot register for focus events: " + reply.errorMessage()).toStdString());
}

// Empty until watchFocus has been called and a focus event has arrived.
std::optional<Accessible> AccessibilityBus::focused() const { return focus_ ? focus_->focused : std::nullopt; }

// Checks the focused object before the deadline, so a timeout of 0 still gives one check. It polls
// every 50 ms, and QTest::qWait spins the event loop that delivers the focus signals.
std::optional<Accessible> AccessibilityBus::waitForFocus(const QString& role, const QString& name,
                                                        int timeoutMilliseconds) const
{
    const QDeadlineTimer deadline(timeoutMilliseconds);
    for (;;) {
        if (const auto object = focused()) {
            try {
                if (roleName(*object) == role && this->name(*object) == name) return object;
            } catch (const std::runtime_error&) {
                // Gone already (a menu that closed).
            }
        }
        if (deadline.hasExpired()) return std::nullopt;
        QTest::qWait(50);
    }
}

QString AccessibilityBus::description(const Accessible& object) const
{
    return property(bus_, object, QString::fromLatin1(accessibleInterface), QStringLiteral("Description")).toString();
}

// Parent is a (service, path) reference. An empty service or the atspi null path means there is no
// parent, as for a root.
std::optional<Accessible> AccessibilityBus::parent(const Accessible& object) const
{
    const QVariant answer = property(bus_, object, QString::fromLatin1(accessibleInterface), QStringLiteral("Parent"));
    const QDBusArgument reference = answer.value<QDBusArgument>();
    QString service;
    QDBusObjectPath path;
    reference.beginStructure();
    reference >> service >> path;
    reference.endStructure();
    if (service.isEmpty() || path.path() == QStringLiteral("/org/a11y/atspi/null")) return std::nullopt;
    return Accessible{service, path.path()};
}

QString AccessibilityBus::roleName(const Accessible& object) const
{
    return firstResult(call(bus_, object.service, object.path, QString::fromLatin1(accessibleInterface),
                            QStringLiteral("GetRoleName")))
        .toString();
}

// GetState answers a list of 32-bit words. An empty list reads as not showing.
bool AccessibilityBus::isShowing(const Accessible& object) const
{
    const QVariant answer = firstResult(call(bus_, object.service, object.path, QString::fromLatin1(accessibleInterface),
                                             QStringLiteral("GetState")));
    const auto words = qdbus_cast<QList<uint>>(answer);
    return !words.isEmpty() && (words.front() & (1u << showingState));
}

// The structure is read as x, y, width, height in that order and becomes the QRect unchanged.
QRect AccessibilityBus::extents(const Accessible& object) const
{
    // Coordinate type 0: the screen's.
    const QVariant answer = firstResult(call(bus_, object.service, object.path, QStringLiteral("org.a11y.atspi.Component"),
                                             QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))}));
    const QDBusArgument box = answer.value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return QRect(x, y, width, height);
}

// Start offset 0 and end -1, which AT-SPI reads as the end of the text, so the whole text is
// returned.
QString AccessibilityBus::text(const Accessible& object) const
{
    return firstResult(call(bus_, object.service, object.path, QStringLiteral("org.a11y.atspi.Text"),
                            QStringLiteral("GetText"), {0, -1}))
        .toString();
}

// Runs the object's action at index 0. A false answer throws, as does a failed call.
void AccessibilityBus::doAction(const Accessible& object) const
{
    if (!firstResult(call(bus_, object.service, object.path, QStringLiteral("org.a11y.atspi.Action"),
                          QStringLiteral("DoAction"), {0}))
             .toBool())
        throw std::runtime_error("the action was refused");
}

// Depth first, with a child tested before its descendants and each subtree finished before the
// next sibling, so the first match in that order wins. Errors from an object vanishing mid-walk
// propagate to the caller.
std::optional<Accessible> AccessibilityBus::find(const Accessible& root, const QString& role, const QString& name) const
{
    for (const Accessible& child : children(root)) {
        // A hidden window or tab page hides everything below it.
        if (!isShowing(child)) continue;
        if (this->name(child) == name && roleName(child) == role) return child;
        if (auto below = find(child, role, name)) return below;
    }
    return std::nullopt;
}

std::optional<Accessible> AccessibilityBus::waitFor(const Accessible& root, const QString& role, const QString& name,
                                                   int timeoutMilliseconds) const
{
    // A deadline on the clock rather than a count of tries: one search walks
    // the whole tree and takes a while.
    const QDeadlineTimer deadline(timeoutMilliseconds);
    for (;;) {
        try {
            // An object that disappears during the walk makes that attempt throw; the attempt
            // counts as not found and is retried after 100 ms.
            if (auto found = find(root, role, name)) return found;
        } catch (const std::runtime_error&) {
        }
        if (deadline.hasExpired()) return std::nullopt;
        QTest::qWait(100);
    }
}

namespace {

// DISPLAY is overridden only when one is given; otherwise the child inherits the test's
// environment. Output is merged so the failure message carries both streams. A program that does
// not start within 5 s, runs past 20 s, crashes, or exits non-zero throws.
void run(const QString& program, const QStringList& arguments, const QString& display = {})
{
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) throw std::runtime_error(program.toStdString() + " did not start");
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + QStringLiteral(" failed: ")).toStdString() + process.readAll().toStdString());
}

} // namespace

// --sync makes xdotool wait until the pointer has arrived before it clicks at the centre of the
// area.
void clickAt(const QRect& area, const QString& display)
{
    const QPoint middle = area.center();
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(middle.x()), QString::number(middle.y()),
         QStringLiteral("click"), QStringLiteral("1")},
        display);
}

// Builds an X geometry of the form WxH+X+Y: QRect(10, 20, 300, 40) gives "300x40+10+20". +repage
// drops the crop offset from the saved PNG. Returns the path written under TALVORO_SCREENSHOT_DIR.
QString saveScreenArea(const QRect& area, const QString& name)
{
    QDir().mkpath(QStringLiteral(TALVORO_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TALVORO_SCREENSHOT_DIR) + QLatin1Char('/') + name + QStringLiteral(".png");
    const QString geometry =
        QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), geometry,
                                   QStringLiteral("+repage"), path});
    return path;
}

} // namespace talvoro::test

#include "AccessibilityBus.moc"
