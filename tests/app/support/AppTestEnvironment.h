#pragma once
// What every application test needs: a private HOME and XDG folders (the
// library's TempDataFolder), set before the QApplication exists, and a place
// to save screenshots for review.
#include "TempDataFolder.h"

#include <QString>

class QWidget;

namespace talvoro::test {

class AppTestEnvironment {
public:
    AppTestEnvironment();
    const TempDataFolder& folder() const { return folder_; }

private:
    TempDataFolder folder_;
};

// Renders the widget (and its children) into TALVORO_SCREENSHOT_DIR/NAME.png
// and returns the file's path. Works on the offscreen platform too.
QString saveScreenshot(QWidget& widget, const QString& name);

} // namespace talvoro::test
