#include "app/shell/DisplayLoss.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace talvoro::DisplayLoss {

namespace {

// Qt's message handler is a plain function; this is what it works with.
QtMessageHandler previousHandler = nullptr;
std::mutex workMutex;
std::function<void()> lastWork; // workMutex
std::atomic_flag ending = ATOMIC_FLAG_INIT;

bool saysConnectionBroke(QStringView message)
{
    // The xcb plugin's words when it finds the connection closed ("... (error
    // 1). Did the X11 server die?") and when Xlib reports it ("...: <reason>
    // (code 1)"); Xlib then calls exit(1) too. The Wayland plugin's when its
    // compositor went away, and when the connection failed otherwise.
    return message.startsWith(u"The X11 connection broke") || message.startsWith(u"The Wayland connection broke")
        || message.startsWith(u"The Wayland connection experienced a fatal error");
}

[[noreturn]] void end()
{
    // A second thread that notices the loss (the GUI thread going on while
    // the one that noticed first finishes the work) waits for the end that
    // is under way instead of ending, or crashing, sooner.
    if (ending.test_and_set()) {
        for (;;) ::pause();
    }
    std::function<void()> work;
    {
        std::lock_guard lock(workMutex);
        work = lastWork;
    }
    if (work) work();
    std::fflush(nullptr);
    ::_exit(1);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (previousHandler) previousHandler(type, context, text);
    if (type == QtDebugMsg || type == QtInfoMsg || !saysConnectionBroke(text)) return;
    end();
}

} // namespace

void endAtOnceWhenLost()
{
    previousHandler = qInstallMessageHandler(handler);
}

void finishFirst(std::function<void()> work)
{
    std::lock_guard lock(workMutex);
    lastWork = std::move(work);
}

} // namespace talvoro::DisplayLoss
