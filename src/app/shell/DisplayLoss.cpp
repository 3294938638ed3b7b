#include "app/shell/DisplayLoss.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>

namespace talvoro::DisplayLoss {

namespace {

// Qt's message handler is a plain function.
QtMessageHandler previousHandler = nullptr;

bool saysConnectionBroke(QStringView message)
{
    // The xcb plugin's words when it finds the connection closed ("... (error
    // 1). Did the X11 server die?") and when Xlib reports it ("...: <reason>
    // (code 1)"); Xlib then calls exit(1) too.
    return message.startsWith(u"The X11 connection broke");
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (previousHandler) previousHandler(type, context, text);
    if (type == QtDebugMsg || type == QtInfoMsg || !saysConnectionBroke(text)) return;
    std::fflush(nullptr);
    ::_exit(1);
}

} // namespace

void endAtOnceWhenLost()
{
    previousHandler = qInstallMessageHandler(handler);
}

} // namespace talvoro::DisplayLoss
