#pragma once
// The Claude tab: Claude Desktop registration and the Tamblewick skill.
#include <QWidget>

class QLabel;
class QPushButton;
class QFileDialog;

namespace talvoro {

class WrappingLabel;

class ClaudeSettingsModel;
class SnippetBox;
namespace settingsform {
class StatusLabel;
}

class ClaudePane : public QWidget {
    Q_OBJECT
public:
    explicit ClaudePane(QWidget* parent = nullptr);
    // For tests: a model reading another application folder.
    explicit ClaudePane(ClaudeSettingsModel* model, QWidget* parent = nullptr);
    ClaudeSettingsModel& model() { return *model_; }

    // Only the tab on show has a height for the window to follow: the tab
    // widget measures every page, hidden or not.
    int heightForWidth(int width) const override { return isHidden() ? -1 : QWidget::heightForWidth(width); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void update();
    void exportSkill();

    ClaudeSettingsModel* model_;
    settingsform::StatusLabel* mcpStatus_ = nullptr;
    QPushButton* addButton_ = nullptr;
    SnippetBox* snippet_ = nullptr;
    settingsform::StatusLabel* skillStatus_ = nullptr;
    settingsform::StatusLabel* statusLine_ = nullptr;
    WrappingLabel* errorLine_ = nullptr;
};

} // namespace talvoro
