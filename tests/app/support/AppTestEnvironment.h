#pragma once
// What every application test needs: a private HOME and XDG folders (the
// library's TempDataFolder), set before the QApplication exists, and a place
// to save screenshots for review.
//
// The environment names one folder for the whole process, set before main
// runs: changing it later would race with threads (Qt's, the code's own
// pools) that read it. Each AppTestEnvironment empties that folder, so every
// test still starts with nothing in it. The program started again as a
// test's child process keeps the folder it inherits.
#include "TempDataFolder.h"

#include <QString>

class QWidget;

namespace talvoro::test {

class AppTestEnvironment {
public:
    AppTestEnvironment();
    const TempDataFolder& folder() const;
};

// A long wait of `milliseconds` (a download, a transcription) as long as it
// may last here: times TALVORO_TEST_TIME_SCALE, which the sanitizer builds
// set, as they run several times slower.
int scaledWait(int milliseconds);

// Renders the widget (and its children) into TALVORO_SCREENSHOT_DIR/NAME.png
// (NAME-16pt.png in a run at a desktop font size, see DesktopFont.h) and
// returns the file's path. Works on the offscreen platform too.
QString saveScreenshot(QWidget& widget, const QString& name);

} // namespace talvoro::test
