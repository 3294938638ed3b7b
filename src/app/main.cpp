// The Talvoro desktop application.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    // Playback decodes through FFmpeg like the rest of the program; the
    // backend is chosen once, before the application object exists.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvoro"));
    QApplication::setDesktopFileName(QStringLiteral("talvoro"));
    QLabel window(QStringLiteral("Talvoro"));
    window.setObjectName(QStringLiteral("main"));
    window.resize(1080, 660);
    window.show();
    return app.exec();
}
