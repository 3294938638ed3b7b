#pragma once
// The Updates tab: the installed version and the updater's state with the
// button that fits it. Every showing starts a check.
#include <QWidget>

class QLabel;
class QPushButton;
class QProgressBar;

namespace talvoro {

class UpdateChecker;
namespace settingsform {
class StatusLabel;
}

class UpdatesPane : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesPane(QWidget* parent = nullptr);
    // For tests: a checker with its own feed, key and folder.
    explicit UpdatesPane(UpdateChecker* checker, QWidget* parent = nullptr);
    UpdateChecker& model() { return *model_; }

    // Only the tab on show has a height for the window to follow: the tab
    // widget measures every page, hidden or not.
    int heightForWidth(int width) const override { return isHidden() ? -1 : QWidget::heightForWidth(width); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();

    UpdateChecker* model_;
    QLabel* version_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    settingsform::StatusLabel* status_ = nullptr;
    QPushButton* button_ = nullptr;
    QPushButton* cancel_ = nullptr; // while installing
};

} // namespace talvoro
