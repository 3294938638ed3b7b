#pragma once
// A desktop's display server of a test's own, started and ended by pid (the
// session's X server stays up for the test itself): Xvfb, or a headless
// Weston, whose socket is in the runtime folder given. The real program is
// started on it with `addTo` and driven through the accessibility bus.
#include "AccessibilityBus.h"

#include <QMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <filesystem>

namespace talvoro::test {

enum class Desktop { x11, wayland };

class OwnDisplayServer {
public:
    // Throws std::runtime_error when the server does not start or offers no
    // display.
    OwnDisplayServer(Desktop desktop, const std::filesystem::path& runtime);
    ~OwnDisplayServer();
    OwnDisplayServer(const OwnDisplayServer&) = delete;
    OwnDisplayServer& operator=(const OwnDisplayServer&) = delete;

    // What makes a Qt program use this display.
    void addTo(QProcessEnvironment& environment) const;

    // A press as a person makes it where the display takes made-up input
    // (XTEST); a compositor takes none, so there as assistive technology
    // does. Throws std::runtime_error when the press cannot be made.
    void press(const AccessibilityBus& bus, const Accessible& target) const;

    // What Qt says when this server goes away.
    QByteArray lossMessage() const;

    // Ends the server as a logout does (SIGTERM), and waits for it.
    void end();

private:
    Desktop desktop_;
    QProcess server_;
    QString display_;
};

} // namespace talvoro::test

Q_DECLARE_METATYPE(talvoro::test::Desktop)
