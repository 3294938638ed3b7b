#pragma once
// Records a new global shortcut straight from the keyboard. While capturing
// it filters every key event of the application (before any widget, menu or
// shortcut sees it), so Ctrl+Q becomes the shortcut instead of quitting, and
// it lets go of the application's own global grab so the current combination
// arrives as an ordinary key press too.
//
// Rules for each key press during a capture:
//  - Escape, with any modifiers: the capture ends, the shortcut stays;
//  - a modifier key alone, or a key without Super, Alt or Ctrl: ignored,
//    the capture goes on;
//  - any other key with Super, Alt or Ctrl (Shift added when held): becomes
//    the shortcut, and the capture ends.
// Every key press is swallowed while capturing, the ignored ones included.
// The key is taken by its position (the native scan code), so the stored
// shortcut means the same key whatever the layout.
#include "app/shortcut/RecordingShortcut.h"

#include <QObject>

#include <optional>

class QKeyEvent;

namespace talvoro {

class HotkeyManager;

class ShortcutRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
public:
    explicit ShortcutRecorder(HotkeyManager& hotkeys, QObject* parent = nullptr);
    ~ShortcutRecorder() override;

    bool isCapturing() const { return capturing_; }
    void startCapture();
    // Ends a capture; does nothing when none runs.
    void stopCapture();

    // What a key press means to a capture (exposed for the key table).
    struct Outcome {
        enum Kind { Ignore, Cancel, Accept } kind = Ignore;
        RecordingShortcut shortcut{};
    };
    static Outcome evaluate(const QKeyEvent& event);

signals:
    void isCapturingChanged(bool capturing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HotkeyManager& hotkeys_;
    bool capturing_ = false;
};

} // namespace talvoro
