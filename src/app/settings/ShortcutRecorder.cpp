/*
 * Turns key presses into a recorded shortcut while a capture runs. startCapture installs the
 * recorder as an event filter on the whole application and suspends the HotkeyManager's grab;
 * stopCapture undoes both, and the destructor calls it so the filter does not outlive the object.
 * During a capture eventFilter swallows key events and passes each non-repeated press to evaluate,
 * which maps the key to a position and a modifier mask. A cancel or accept is applied in a queued
 * call that stores the shortcut only when accepted and then ends the capture.
 */
#include "app/settings/ShortcutRecorder.h"

#include "app/shortcut/HotkeyManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace talvoro {

namespace {

// The key's position: from the native scan code when the event has one
// (real key presses always do), else from the key the layout produced.
std::optional<std::uint32_t> keyPosition(const QKeyEvent& event)
{
    // A nonzero scan code takes precedence over the Qt key, so the result follows the physical
    // key; a scan code of 0 falls through to the named keys below.
    if (event.nativeScanCode() != 0)
        return RecordingShortcut::keyCodeForNativeKeycode(event.nativeScanCode());
    const int key = event.key();
    switch (key) {
    case Qt::Key_Escape: return RecordingShortcut::escapeKeyCode;
    case Qt::Key_Space: return RecordingShortcut::keyCodeForName(QStringLiteral("Space"));
    case Qt::Key_Return:
    // Return and Enter map to the same name, as do Tab and Backtab, so either key of a pair
    // records the same position.
    case Qt::Key_Enter: return RecordingShortcut::keyCodeForName(QStringLiteral("\u21A9"));
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return RecordingShortcut::keyCodeForName(QStringLiteral("\u21E5"));
    case Qt::Key_Up: return RecordingShortcut::keyCodeForName(QStringLiteral("\u2191"));
    case Qt::Key_Down: return RecordingShortcut::keyCodeForName(QStringLiteral("\u2193"));
    case Qt::Key_Left: return RecordingShortcut::keyCodeForName(QStringLiteral("\u2190"));
    case Qt::Key_Right: return RecordingShortcut::keyCodeForName(QStringLiteral("\u2192"));
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return RecordingShortcut::keyCodeForName(QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1));
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return RecordingShortcut::keyCodeForName(QString(QChar(key)));
    // Any other key without a scan code has no position, and evaluate ignores it.
    return std::nullopt;
}

// Modifier and lock keys pressed alone never end a capture; they only change the modifiers of a
// later press.
bool isModifierOnly(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

ShortcutRecorder::ShortcutRecorder(HotkeyManager& hotkeys, QObject* parent)
    : QObject(parent), hotkeys_(hotkeys)
{
}

ShortcutRecorder::~ShortcutRecorder()
{
    stopCapture();
}

void ShortcutRecorder::startCapture()
{
    // A second start does nothing, so the filter is installed once and the suspend call is not
    // repeated.
    if (capturing_)
        return;
    capturing_ = true;
    qApp->installEventFilter(this);
    // With the grab suspended, the combination currently set arrives at this filter as an ordinary
    // press.
    hotkeys_.suspendForCapture(true);
    emit isCapturingChanged(true);
}

void ShortcutRecorder::stopCapture()
{
    if (!capturing_)
        return;
    capturing_ = false;
    qApp->removeEventFilter(this);
    hotkeys_.suspendForCapture(false);
    emit isCapturingChanged(false);
}

ShortcutRecorder::Outcome ShortcutRecorder::evaluate(const QKeyEvent& event)
{
    // Checked on the Qt key first; a modifier that still yields a position is caught again by
    // isModifierKey below.
    if (isModifierOnly(event.key()))
        return {};
    const auto position = keyPosition(event);
    if (!position)
        return {};
    // Escape cancels whatever modifiers are held, since this test comes before the mask is built.
    if (*position == RecordingShortcut::escapeKeyCode)
        return {Outcome::Cancel, {}};
    if (RecordingShortcut::isModifierKey(*position))
        return {};
    const Qt::KeyboardModifiers held = event.modifiers();
    std::uint32_t mask = 0;
    if (held & Qt::MetaModifier)
        mask |= RecordingShortcut::command;
    if (held & Qt::AltModifier)
        mask |= RecordingShortcut::option;
    if (held & Qt::ControlModifier)
        mask |= RecordingShortcut::control;
    // Shift alone is not enough: one of Super, Alt or Ctrl must be held before Shift is added, so
    // Shift+A is ignored while Ctrl+Shift+A gives control plus shift.
    if (mask == 0)
        return {};
    if (held & Qt::ShiftModifier)
        mask |= RecordingShortcut::shift;
    return {Outcome::Accept, {*position, mask}};
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (!capturing_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted: no menu or shortcut of the application acts on this key.
        event->accept();
        return true;
    case QEvent::KeyRelease:
        // Releases are swallowed too, so no widget sees a release whose press it never got.
        return true;
    case QEvent::KeyPress: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Auto-repeats of a held key are swallowed without being judged again.
        if (key.isAutoRepeat())
            return true;
        const Outcome outcome = evaluate(key);
        if (outcome.kind == Outcome::Ignore)
            return true;
        // The change runs after this event is done, as its own step; a press
        // that arrives before it runs is judged the same way and the last
        // accepted combination stays.
        QPointer<ShortcutRecorder> self(this);
        // The QPointer lets the queued call detect that the recorder was destroyed before it ran.
        QMetaObject::invokeMethod(
            this,
            [self, outcome] {
                if (!self)
                    return;
                if (outcome.kind == Outcome::Accept)
                    self->hotkeys_.setShortcut(outcome.shortcut);
                // Cancel and Accept both end the capture; if an earlier queued call already ended
                // it, stopCapture does nothing.
                self->stopCapture();
            },
            Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace talvoro
