#pragma once
// Another program's widgets, seen as assistive technologies see them: the
// accessibility bus (AT-SPI over D-Bus) of the private X session, started
// here and stopped by pid, and the tree of one process's accessible objects
// on it. A test finds a button or a label by role and name, reads its text
// and where it is on screen, and presses it with a real click (xdotool), as
// a person would; it never calls into the program.
//
// Qt programs publish their widgets there when started with
// `accessibleEnvironment()`.
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace talvoro::test {

// One accessible object: the bus name of its process and its object path.
struct Accessible {
    QString service;
    QString path;
};

class AccessibilityBus {
public:
    // Starts at-spi-bus-launcher on the session bus, with its runtime files
    // in `runtimeFolder`; throws std::runtime_error when it does not come up.
    explicit AccessibilityBus(const std::filesystem::path& runtimeFolder);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // The environment that makes a Qt program publish its widgets.
    static QProcessEnvironment accessibleEnvironment(QProcessEnvironment environment);

    // The root of the process's tree, once the process has published it.
    std::optional<Accessible> applicationOf(qint64 pid) const;

    // The first object below `root` (depth first) that is showing and has
    // this role name ("push button", "page tab", "label", "frame", ...) and
    // accessible name.
    std::optional<Accessible> find(const Accessible& root, const QString& role, const QString& name) const;

    // `find` again and again until such an object shows or `timeout` (on
    // the clock) has passed; objects come and go while the program changes
    // its windows, and a search that meets one going counts as not found.
    std::optional<Accessible> waitFor(const Accessible& root, const QString& role, const QString& name,
                                      int timeoutMilliseconds = 20000) const;

    // From now on, keeps the object that most recently took the keyboard
    // focus, as a screen reader learns it: from the program's focus events
    // (it sends them once someone listens). Menus, which are no part of the
    // window tree, are found this way.
    void watchFocus();
    std::optional<Accessible> focused() const;
    // Waits until an object with this role and name has the focus; nothing
    // when none takes it within the time.
    std::optional<Accessible> waitForFocus(const QString& role, const QString& name,
                                           int timeoutMilliseconds = 10000) const;

    QString name(const Accessible& object) const;
    QString description(const Accessible& object) const;
    std::optional<Accessible> parent(const Accessible& object) const;
    QString roleName(const Accessible& object) const;
    bool isShowing(const Accessible& object) const;
    // On screen, in the X root window's coordinates.
    QRect extents(const Accessible& object) const;
    // The whole text of an object with a text (labels, text boxes).
    QString text(const Accessible& object) const;
    std::vector<Accessible> children(const Accessible& object) const;
    // Does the object's first action (a button's or a tab's press) as an
    // assistive technology does: for displays that take no made-up input,
    // such as a Wayland compositor. Throws std::runtime_error when refused.
    void doAction(const Accessible& object) const;

private:
    class FocusListener;
    QProcess launcher_;
    QDBusConnection bus_;
    std::unique_ptr<FocusListener> focus_;
};

// A real left click (XTEST, through xdotool) at the middle of `area`, on the
// session's display or the X display named; throws std::runtime_error when
// xdotool fails.
void clickAt(const QRect& area, const QString& display = {});

// Saves the screen's `area` as TALVORO_SCREENSHOT_DIR/NAME.png (ImageMagick's
// import) and returns the file's path; throws when it cannot.
QString saveScreenArea(const QRect& area, const QString& name);

} // namespace talvoro::test
