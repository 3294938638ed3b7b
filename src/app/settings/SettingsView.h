#pragma once
// The one settings window: General, Whisper, Claude and Updates. 560 wide
// at the desktop's usual font and wider with a larger one, or as wide as the
// tab's controls need; its height follows the tab on show. Where the screen
// is too small for that, the tab's page scrolls.
#include <QWidget>

#include <vector>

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
    // The pane of tab `index` (the tab's page is a scrolling frame around
    // it), null for no tab.
    QWidget* pane(int index) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitToCurrentTab();
    int preferredWidth() const;

    TranscriptionQueue& choices_;
    QTabWidget* tabs_ = nullptr;
    GeneralPane* general_ = nullptr;
    std::vector<QWidget*> panes_;
};

} // namespace talvoro
