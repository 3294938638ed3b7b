#pragma once
// The General tab of the settings: the global recording shortcut's switch,
// its combination (click, then press the new one), Reset, and a note when the
// desktop refused the combination, saying why. Everything it shows comes from
// the HotkeyManager; every change is an assignment to it, stored and
// registered at once. A capture ends when the pane is hidden (another tab,
// the window closed).
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace talvoro {

class HotkeyManager;
class ShortcutRecorder;
class WrappingLabel;

class GeneralPane : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPane(HotkeyManager& hotkeys, QWidget* parent = nullptr);

    ShortcutRecorder& recorder() { return *recorder_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    HotkeyManager& hotkeys_;
    ShortcutRecorder* recorder_ = nullptr;
    QCheckBox* enabledSwitch_ = nullptr;
    QWidget* shortcutRow_ = nullptr;
    QLabel* shortcutLabel_ = nullptr;
    QPushButton* captureButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QWidget* conflictNote_ = nullptr;
    WrappingLabel* conflictText_ = nullptr;
};

} // namespace talvoro
