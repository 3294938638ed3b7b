#include "app/common/ApplicationFolder.h"

#include <QCoreApplication>

namespace talvoro {

std::filesystem::path runningApplicationFolder()
{
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

} // namespace talvoro
