#pragma once
// Whether the session offers a display that the toolkit can open. Qt aborts
// when it cannot open one (a core dump, and a text that suggests reinstalling
// the application), so the program looks first and, when there is none, ends
// with status 1 and one line saying what is missing or which display refused.
#include <functional>
#include <optional>
#include <string>

namespace talvoro::DisplayCheck {

// What the check looks at, read from the environment by default; tests give
// their own.
struct Session {
    std::string qpaPlatform;      // QT_QPA_PLATFORM
    std::string x11Display;       // DISPLAY
    std::string waylandDisplay;   // WAYLAND_DISPLAY
    std::string runtimeDirectory; // XDG_RUNTIME_DIR
    bool waylandPluginInstalled = false;

    static Session current();
};

// The outcome of trying one display: empty when it accepted a connection,
// else why not (the server's own words where it gave any).
using Connect = std::function<std::optional<std::string>(const std::string& display)>;

// Empty when the platform Qt will use needs no display (offscreen, for one)
// or when one of the displays it may use accepts a connection. Otherwise the
// line to print, without a line break.
std::optional<std::string> problem(const Session& session, const Connect& connectX11, const Connect& connectWayland);
std::optional<std::string> problem();

// While one exists, a fatal message of Qt's (its platform plugin could not
// start after all) prints one line with what Qt said and ends the process
// with status 1 instead of aborting; Qt's platform warnings meanwhile are
// held back and passed on once it started. Made around the application
// object's construction.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};

} // namespace talvoro::DisplayCheck
