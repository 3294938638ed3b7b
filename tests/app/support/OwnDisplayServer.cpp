/*
 * Runs a display server owned by one test: Xvfb reports its display number on standard output,
 * while headless Weston creates a named socket in the given runtime folder. The constructor blocks
 * until the display is usable or throws. `addTo` then points a child Qt program at it, `press`
 * drives that program, and `end` (also run by the destructor) stops the server.
 */
#include "OwnDisplayServer.h"

#include <QDeadlineTimer>

#include <stdexcept>

namespace fs = std::filesystem;

namespace talvoro::test {

OwnDisplayServer::OwnDisplayServer(Desktop desktop, const fs::path& runtime) : desktop_(desktop)
{
    // `-nolisten tcp` keeps the server on local sockets, and `-ac` turns off access control so the
    // program under test can connect.
    if (desktop == Desktop::x11) {
        // Xvfb picks a free display and writes its number to standard
        // output.
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-ac")});
    } else {
        // Weston places its socket in XDG_RUNTIME_DIR, so this is set to the given folder and the
        // socket path is known in advance.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        server_.setProcessEnvironment(environment);
        server_.start(QStringLiteral("weston"), {QStringLiteral("--backend=headless-backend.so"),
                                                 QStringLiteral("--socket=talvoro-test"), QStringLiteral("--idle-time=0")});
        display_ = QString::fromStdString((runtime / "talvoro-test").string());
    }
    if (!server_.waitForStarted(5000)) throw std::runtime_error(server_.program().toStdString() + " did not start");
    QByteArray said;
    // X11 is ready once a whole line (the display number) has been read; Wayland is ready once the
    // socket file exists.
    auto ready = [&] { return desktop == Desktop::x11 ? said.contains('\n') : fs::exists(display_.toStdString()); };
    const QDeadlineTimer deadline(15000);
    // Waits for up to 15 seconds, stopping early if the server exits.
    while (!ready() && !deadline.hasExpired() && server_.state() == QProcess::Running)
        if (server_.waitForReadyRead(100)) said += server_.readAllStandardOutput();
    if (!ready())
        throw std::runtime_error(server_.program().toStdString()
                                 + " offers no display: " + server_.readAllStandardError().toStdString());
    // For example, output "99\n" gives ":99".
    if (desktop == Desktop::x11) display_ = QLatin1Char(':') + QString::fromLatin1(said.trimmed());
}

OwnDisplayServer::~OwnDisplayServer() { end(); }

void OwnDisplayServer::addTo(QProcessEnvironment& environment) const
{
    const bool x11 = desktop_ == Desktop::x11;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), x11 ? QStringLiteral("xcb") : QStringLiteral("wayland"));
    environment.insert(x11 ? QStringLiteral("DISPLAY") : QStringLiteral("WAYLAND_DISPLAY"), display_);
    // The other desktop's variable is removed so the child cannot fall back to the session's
    // display.
    environment.remove(x11 ? QStringLiteral("WAYLAND_DISPLAY") : QStringLiteral("DISPLAY"));
}

void OwnDisplayServer::press(const AccessibilityBus& bus, const Accessible& target) const
{
    // X11 takes a synthetic click at the target's extents; the compositor path invokes the
    // accessible action instead.
    if (desktop_ == Desktop::x11) clickAt(bus.extents(target), display_);
    else bus.doAction(target);
}

QByteArray OwnDisplayServer::lossMessage() const
{
    return desktop_ == Desktop::x11 ? "The X11 connection broke" : "The Wayland connection broke";
}

void OwnDisplayServer::end()
{
    // Returns at once when the server is not running, so the destructor does nothing after an
    // explicit `end`.
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    // Waits 10 seconds after SIGTERM, then kills the server and waits 5 seconds more.
    if (!server_.waitForFinished(10000)) {
        server_.kill();
        server_.waitForFinished(5000);
    }
}

} // namespace talvoro::test
