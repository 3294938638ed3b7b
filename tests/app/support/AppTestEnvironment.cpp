#include "AppTestEnvironment.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace talvoro::test {

AppTestEnvironment::AppTestEnvironment()
{
    // Caches and runtime files of Qt and of the code under test stay inside
    // the private folder as well.
    const auto root = folder_.root();
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((root / "cache").string()));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString((root / "state").string()));
}

QString saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(TALVORO_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TALVORO_SCREENSHOT_DIR) + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

} // namespace talvoro::test
