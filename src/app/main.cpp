// The Talvoro desktop application.
#include "app/common/ApplicationFolder.h"
#include "app/updater/FolderSwap.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/DisplayLoss.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/TalvoroApplication.h"
#include "core/MemoryReserve.h"
#include "core/Paths.h"
#include "core/ProcessEnd.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <memory>

namespace {

int run(int argc, char** argv)
{
    talvoro::Paths::dropIgnoredBaseDirectories();
    talvoro::MemoryReserve::install();
    // Playback decodes through FFmpeg like the rest of the program; the
    // backend is chosen once, before the application object exists.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Without a display there is nothing to show: say so and end, rather
    // than let the toolkit abort.
    if (const auto problem = talvoro::DisplayCheck::problem()) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }
    auto platformStart = std::make_unique<talvoro::DisplayCheck::PlatformStartGuard>();
    QApplication app(argc, argv);
    platformStart.reset();
    // From here on, a display server that goes away ends the program at once
    // (a recording stopped first), not through the static destructors under
    // work still running.
    talvoro::DisplayLoss::endAtOnceWhenLost();
    QApplication::setApplicationName(QStringLiteral("Talvoro"));
    QApplication::setApplicationVersion(QStringLiteral(TALVORO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("talvoro"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/talvoro.svg")));
    // A second launch shows the running application instead: two would not
    // see each other's recording (and only one may finish an update).
    talvoro::SingleInstance instance;
    if (!instance.claim()) return 0;

    // An update cut short by a crash or a kill is finished off or undone
    // before anything else runs.
    talvoro::recoverInterruptedUpdate(talvoro::runningApplicationFolder());

    talvoro::TalvoroApplication talvoro;
    QObject::connect(&instance, &talvoro::SingleInstance::activationRequested, &talvoro,
                     &talvoro::TalvoroApplication::showMainWindow);
    talvoro.installTerminationHandler();
    talvoro.start();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // The run's objects are gone by now; a detached thread's work (a
    // transcription, a model load) need not be.
    talvoro::endProcess(run(argc, argv));
}
