#include "AppTestEnvironment.h"

#include "DesktopFont.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace talvoro::test {
namespace {

// The variable that tells a test's own child processes (the same program,
// started again as the application) to keep the folders they inherit.
constexpr const char* folderVariable = "TALVORO_TEST_FOLDER";

struct ProcessFolder {
    ProcessFolder()
    {
        if (std::getenv(folderVariable)) return;
        folder.emplace();
        setenv(folderVariable, folder->root().c_str(), 1);
        // Caches and runtime files of Qt and of the code under test stay
        // inside the private folder as well.
        setenv("XDG_CACHE_HOME", (folder->root() / "cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder->root() / "state").c_str(), 1);
    }
    std::optional<TempDataFolder> folder; // none in a test's child process
};

// Made during static initialisation, before main starts any thread.
const ProcessFolder processFolder;

const TempDataFolder& theFolder()
{
    if (!processFolder.folder) throw std::logic_error("a test's child process uses its parent's folder");
    return *processFolder.folder;
}

// Removes everything in `folder` but `kept` (and the folders that lead to it).
void emptyFolderKeeping(const std::filesystem::path& folder, const std::filesystem::path& kept)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path() == kept) continue;
        const auto [end, keptEnd] = std::mismatch(entry.path().begin(), entry.path().end(), kept.begin(), kept.end());
        if (end == entry.path().end() && entry.is_directory() && !entry.is_symlink())
            emptyFolderKeeping(entry.path(), kept);
        else
            std::filesystem::remove_all(entry.path());
    }
}

} // namespace

AppTestEnvironment::AppTestEnvironment()
{
    // The desktop's settings, where a test set them, stay for the rest of
    // the run: the programs it starts read them too.
    const auto desktop = desktopSettingsFolder();
    if (std::filesystem::exists(desktop)) {
        emptyFolderKeeping(theFolder().root(), desktop);
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(theFolder().root()))
        std::filesystem::remove_all(entry.path());
}

const TempDataFolder& AppTestEnvironment::folder() const { return theFolder(); }

int scaledWait(int milliseconds)
{
    const char* scale = std::getenv("TALVORO_TEST_TIME_SCALE");
    const int factor = scale ? std::atoi(scale) : 1;
    return milliseconds * std::max(factor, 1);
}

QString saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(TALVORO_SCREENSHOT_DIR));
    // A program run at each size of the desktop's font keeps one of each.
    const QByteArray points = qgetenv("TALVORO_TEST_FONT_POINTS");
    const QString size = points.isEmpty() ? QString() : QStringLiteral("-%1pt").arg(QString::fromLatin1(points));
    const QString path = QStringLiteral(TALVORO_SCREENSHOT_DIR) + QLatin1Char('/') + name + size + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

} // namespace talvoro::test
