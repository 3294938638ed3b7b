/*
 * Checks, before Qt starts, whether any display Qt would use can be opened, and keeps Qt's
 * platform start-up from aborting. problem() works out which platforms QT_QPA_PLATFORM allows (or
 * X11, plus Wayland when its plugin is present). It tries DISPLAY through libxcb and the Wayland
 * socket directly, and builds one line from the refusals; any accepted connection makes the result
 * empty. PlatformStartGuard installs a message handler whose state lives in file globals. While it
 * exists, platform messages are held back, and a fatal message prints one line and exits with
 * status 1. Its destructor restores the previous handler and then replays what was held.
 */
#include "app/shell/DisplayCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace talvoro::DisplayCheck {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one read alike, so an empty value counts as not set.
    return value ? value : "";
}

bool findWaylandPlugin()
{
    // The folders Qt looks in for plugins (its own, then QT_PLUGIN_PATH's).
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        // A single libqwayland*.so in the platforms subfolder of any plugin folder counts as the
        // plugin being installed.
        if (!QDir(folder + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

// Line breaks and surrounding space out of a server's message, so it fits
// the one line.
std::string oneLine(std::string_view text)
{
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        // This turns each break or tab into a space, drops leading spaces and merges runs of them:
        // "a\n\n b" becomes "a b".
        if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::optional<std::string> connectToX11(const std::string& display)
{
    // libxcb writes a refusing server's reason to standard error itself;
    // it is caught here to become part of the one line.
    int reason[2] = {-1, -1};
    // Standard error is saved so that it can be put back once libxcb has written into the pipe.
    const int savedError = ::dup(STDERR_FILENO);
    // If dup, pipe2 or dup2 fails, libxcb writes to the real standard error and the reason stays
    // empty. The non-blocking read end keeps the read below from waiting when nothing was written.
    const bool catching = savedError >= 0 && ::pipe2(reason, O_CLOEXEC | O_NONBLOCK) == 0
        && ::dup2(reason[1], STDERR_FILENO) >= 0;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    const int error = xcb_connection_has_error(connection);
    // The connection is only a probe; the check needs nothing beyond its error code.
    xcb_disconnect(connection);
    std::string said;
    if (savedError >= 0) {
        // Standard error is restored before the pipe is read, so any later output goes to the real
        // stream again.
        if (catching) ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
    }
    // The write end is closed here because the pipe has served its purpose.
    if (reason[1] >= 0) ::close(reason[1]);
    if (reason[0] >= 0) {
        char buffer[512];
        // A single read takes at most 512 bytes of the server's text.
        const ssize_t got = ::read(reason[0], buffer, sizeof buffer);
        if (got > 0) said = oneLine(std::string_view(buffer, static_cast<std::size_t>(got)));
        ::close(reason[0]);
    }
    switch (error) {
    case 0:
        return std::nullopt;
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "is not a valid display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "has no such screen";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return "could not be opened: memory was refused";
    default:
        // Any other error code lands here; the server's own words are used when it wrote some.
        if (!said.empty()) return "refused the connection: " + said;
        return "does not answer (no X server runs there, or it cannot be reached)";
    }
}

std::optional<std::string> connectToWayland(const std::string& display, const std::string& runtimeDirectory)
{
    std::string path = display;
    // A relative name is joined to XDG_RUNTIME_DIR, so "wayland-0" becomes "<runtime
    // dir>/wayland-0"; a name starting with '/' is used as it stands.
    if (display.empty() || display.front() != '/') {
        if (runtimeDirectory.empty()) return "cannot be found: XDG_RUNTIME_DIR is not set";
        path = runtimeDirectory + "/" + display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs one byte left for the terminating NUL that the memcpy below copies.
    if (path.size() >= sizeof address.sun_path) return "cannot be reached: its socket's path is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("cannot be reached: ") + std::strerror(errno);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is saved before close(), which may change it.
    const int code = errno;
    ::close(fd);
    if (result == 0) return std::nullopt;
    return "does not answer at " + path + ": " + std::strerror(code);
}

std::string quoted(const std::string& display)
{
    return "\u201c" + display + "\u201d";
}

} // namespace

Session Session::current()
{
    // The values are given in the order of Session's fields.
    return {environment("QT_QPA_PLATFORM"), environment("DISPLAY"), environment("WAYLAND_DISPLAY"),
            environment("XDG_RUNTIME_DIR"), findWaylandPlugin()};
}

std::optional<std::string> problem(const Session& session, const Connect& connectX11, const Connect& connectWayland)
{
    // Which kinds of display Qt may open: those QT_QPA_PLATFORM names (a
    // list separated by semicolons, each name with optional arguments after a
    // colon), else X11 and, where its plugin is installed, Wayland.
    bool x11 = false;
    bool wayland = false;
    bool waylandNamed = false;
    // With no platform named, X11 is always a candidate, and Wayland only when its plugin is
    // installed.
    if (session.qpaPlatform.empty()) {
        x11 = true;
        wayland = session.waylandPluginInstalled;
    } else {
        // "wayland;xcb" allows both, and "xcb:arg" allows X11. Any other entry, even inside
        // "xcb;offscreen", ends the check empty at once.
        for (const QString& entry : QString::fromStdString(session.qpaPlatform).split(u';', Qt::SkipEmptyParts)) {
            const QString name = entry.section(u':', 0, 0).trimmed();
            if (name == u"xcb")
                x11 = true;
            else if (name.startsWith(u"wayland"))
                wayland = waylandNamed = true;
            else
                return std::nullopt; // offscreen, minimal, vnc…: no display of the session's
        }
    }

    std::vector<std::string> refusals;
    bool tried = false;
    // X11 is tried first. The first display that accepts ends the check, so Wayland is tried only
    // after X11 refused or was not a candidate.
    if (x11 && !session.x11Display.empty()) {
        tried = true;
        const auto why = connectX11(session.x11Display);
        if (!why) return std::nullopt;
        refusals.push_back("the display " + quoted(session.x11Display) + " (DISPLAY) " + *why);
    }
    // Qt's Wayland plugin, when asked for by name, falls back to the usual
    // name as libwayland does.
    const std::string waylandDisplay =
        !session.waylandDisplay.empty() ? session.waylandDisplay : (waylandNamed ? "wayland-0" : "");
    if (wayland && !waylandDisplay.empty()) {
        tried = true;
        // A Wayland display named without the plugin counts as a refusal, with no connection
        // attempted.
        const auto why = session.waylandPluginInstalled
            ? connectWayland(waylandDisplay)
            : std::optional<std::string>("cannot be used: Qt's Wayland platform plugin is not installed");
        if (!why) return std::nullopt;
        refusals.push_back("the Wayland display " + quoted(waylandDisplay) + " (WAYLAND_DISPLAY) " + *why);
    }

    // Refusals are joined with "; and ", in the order X11 then Wayland.
    if (tried) {
        std::string line = "talvoro: cannot start: ";
        for (std::size_t i = 0; i < refusals.size(); ++i) line += (i ? "; and " : "") + refusals[i];
        return line;
    }
    std::string line = "talvoro: cannot start without a display: ";
    // Here nothing was tried, so the line says which variable is missing for the platforms
    // allowed.
    if (!session.qpaPlatform.empty() && !wayland)
        line += "DISPLAY is not set (QT_QPA_PLATFORM asks for X11)";
    else if (!session.waylandDisplay.empty()) // set, but there is no plugin to open it with
        line += "DISPLAY is not set, and the Wayland display " + quoted(session.waylandDisplay)
            + " (WAYLAND_DISPLAY) needs Qt's Wayland platform plugin, which is not installed";
    else
        line += "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return line;
}

std::optional<std::string> problem()
{
    const Session session = Session::current();
    // The Wayland connector takes the runtime directory from the same session snapshot.
    return problem(session, connectToX11,
                   [&](const std::string& display) { return connectToWayland(display, session.runtimeDirectory); });
}

namespace {

// Qt's message handler is a plain function; this is its state while a guard
// exists (there is one, around the application object's construction).
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
QtMessageHandler previousHandler = nullptr;
// This is set only while a guard exists; guardHandler dereferences it.
std::vector<HeldMessage>* heldMessages = nullptr;

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // When no previous handler was recorded, the message is dropped.
    if (previousHandler) previousHandler(type, context, text);
}

void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Qt's platform plugins log under categories that begin with "qt.qpa".
    const bool platform = context.category && std::string_view(context.category).starts_with("qt.qpa");
    if (type == QtFatalMsg) {
        // What Qt said of the platform first names the cause ("could not
        // connect to display :1"); its fatal text only suggests reinstalling.
        QString cause = text.section(u'\n', 0, 0);
        // The first held message above debug and info level supplies the cause; failing that, the
        // fatal text's first line is used.
        for (const HeldMessage& held : *heldMessages) {
            if (held.type != QtDebugMsg && held.type != QtInfoMsg) {
                cause = held.text.section(u'\n', 0, 0);
                break;
            }
        }
        const std::string line = "talvoro: cannot start: the windowing system could not be opened (Qt: "
            + oneLine(cause.toStdString()) + ")\n";
        // The line is written straight to standard error, and _exit ends the process without
        // aborting or running destructors.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(1);
    }
    if (platform) {
        // Platform messages are kept for replay once the guard ends, rather than shown during
        // start-up.
        heldMessages->push_back({type, context.file, context.line, context.function, context.category, text});
        return;
    }
    passOn(type, context, text);
}

} // namespace

PlatformStartGuard::PlatformStartGuard()
{
    // The list exists before the handler is installed, so guardHandler never sees it null while
    // the guard lives.
    heldMessages = new std::vector<HeldMessage>;
    previousHandler = qInstallMessageHandler(guardHandler);
}

PlatformStartGuard::~PlatformStartGuard()
{
    // The handler is restored and the list detached before the replay, so replayed messages are
    // not held again.
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage>* held = heldMessages;
    heldMessages = nullptr;
    for (const HeldMessage& message : *held) {
        const QMessageLogContext context(message.file, message.line, message.function, message.category);
        passOn(message.type, context, message.text);
    }
    delete held;
    previousHandler = nullptr;
}

} // namespace talvoro::DisplayCheck
