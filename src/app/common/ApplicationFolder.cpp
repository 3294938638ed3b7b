#include "app/common/ApplicationFolder.h"

#include <QCoreApplication>

namespace talvoro {

std::filesystem::path runningApplicationFolder()
{
    // Read anew each time rather than Qt's applicationDirPath, which keeps
    // the first answer: recovery at start may move the folder the program
    // runs from back to where it is installed.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.is_absolute()) return program.parent_path();
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

} // namespace talvoro
