// The Talvoro desktop application.
#include "app/settings/ApplicationFolder.h"
#include "app/settings/FolderSwap.h"
#include "app/shell/TalvoroApplication.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    // Playback decodes through FFmpeg like the rest of the program; the
    // backend is chosen once, before the application object exists.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvoro"));
    QApplication::setApplicationVersion(QStringLiteral(TALVORO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("talvoro"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/talvoro.svg")));
    // An update cut short by a crash or a kill is finished off or undone
    // before anything else runs.
    talvoro::recoverInterruptedUpdate(talvoro::runningApplicationFolder());

    talvoro::TalvoroApplication talvoro;
    talvoro.installTerminationHandler();
    talvoro.start();
    return app.exec();
}
