#pragma once
// The one settings window: General, Whisper, Claude and Updates. 560 wide;
// its height follows the tab on show.
#include <QWidget>

class QTabWidget;

namespace talvoro {

class GeneralPane;
class HotkeyManager;
class TranscriptionQueue;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    // The General tab edits HotkeyManager::shared(); the Whisper tab the
    // queue's model and language choices.
    explicit SettingsView(TranscriptionQueue& choices, QWidget* parent = nullptr);
    SettingsView(TranscriptionQueue& choices, HotkeyManager& hotkeys, QWidget* parent = nullptr);

    QTabWidget& tabs() { return *tabs_; }
    GeneralPane& generalPane() { return *general_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeightToCurrentTab();

    TranscriptionQueue& choices_;
    QTabWidget* tabs_ = nullptr;
    GeneralPane* general_ = nullptr;
};

} // namespace talvoro
