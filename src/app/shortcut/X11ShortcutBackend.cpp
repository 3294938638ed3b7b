#include "app/shortcut/X11ShortcutBackend.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace talvoro {

namespace {

constexpr std::uint16_t shiftMask = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t controlMask = XCB_MOD_MASK_CONTROL;

constexpr std::uint32_t keysymSuperL = 0xffeb, keysymSuperR = 0xffec;
constexpr std::uint32_t keysymAltL = 0xffe9, keysymAltR = 0xffea;
constexpr std::uint32_t keysymNumLock = 0xff7f;

} // namespace

std::unique_ptr<X11ShortcutBackend> X11ShortcutBackend::create()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    return std::make_unique<X11ShortcutBackend>(connection, screen->root);
}

X11ShortcutBackend::X11ShortcutBackend(xcb_connection_t* connection, std::uint32_t rootWindow)
    : connection_(connection), root_(rootWindow)
{
    qApp->installNativeEventFilter(this);
}

X11ShortcutBackend::~X11ShortcutBackend()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
    ungrab();
}

X11ShortcutBackend::ModifierMasks X11ShortcutBackend::readModifierMasks() const
{
    ModifierMasks masks;
    // Which of Mod1..Mod5 carries Alt, Super and NumLock depends on the
    // keymap; read it from the server, keep the usual layout when it fails.
    auto* modReply = xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (!modReply)
        return masks;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const std::uint8_t minKeycode = setup->min_keycode;
    const std::uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    auto* keyReply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, minKeycode, count), nullptr);
    if (!keyReply) {
        std::free(modReply);
        return masks;
    }
    const xcb_keycode_t* modKeys = xcb_get_modifier_mapping_keycodes(modReply);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keyReply);
    const int symsLength = xcb_get_keyboard_mapping_keysyms_length(keyReply);
    const int perKeycode = keyReply->keysyms_per_keycode;
    ModifierMasks found{0, 0, 0};
    for (int mod = 3; mod < 8; ++mod) { // Mod1..Mod5
        for (int k = 0; k < modReply->keycodes_per_modifier; ++k) {
            const xcb_keycode_t code = modKeys[mod * modReply->keycodes_per_modifier + k];
            if (code < minKeycode)
                continue;
            for (int s = 0; s < perKeycode; ++s) {
                const int index = (code - minKeycode) * perKeycode + s;
                if (index >= symsLength)
                    break;
                const std::uint32_t sym = syms[index];
                const auto bit = static_cast<std::uint16_t>(1u << mod);
                if ((sym == keysymSuperL || sym == keysymSuperR) && !found.super)
                    found.super = bit;
                else if ((sym == keysymAltL || sym == keysymAltR) && !found.alt)
                    found.alt = bit;
                else if (sym == keysymNumLock && !found.numLock)
                    found.numLock = bit;
            }
        }
    }
    std::free(keyReply);
    std::free(modReply);
    if (found.super)
        masks.super = found.super;
    if (found.alt)
        masks.alt = found.alt;
    if (found.numLock)
        masks.numLock = found.numLock;
    return masks;
}

void X11ShortcutBackend::registerShortcut(const RecordingShortcut& shortcut)
{
    ungrab();
    const auto native = RecordingShortcut::nativeKeycodeForKeyCode(shortcut.keyCode);
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (!native || *native < setup->min_keycode || *native > setup->max_keycode) {
        // This keyboard has no such key; another combination may do.
        emit registrationFinished(ShortcutRefusal::combinationRefused);
        return;
    }
    const ModifierMasks masks = readModifierMasks();
    std::uint16_t modifiers = 0;
    if (shortcut.carbonModifiers & RecordingShortcut::control)
        modifiers |= controlMask;
    if (shortcut.carbonModifiers & RecordingShortcut::shift)
        modifiers |= shiftMask;
    if (shortcut.carbonModifiers & RecordingShortcut::option)
        modifiers |= masks.alt;
    if (shortcut.carbonModifiers & RecordingShortcut::command)
        modifiers |= masks.super;
    const auto keycode = static_cast<std::uint8_t>(*native);

    // owner_events off: the press comes to the root window even while one of
    // our own windows has the focus, so the combination works there too.
    // The server matches the modifier state exactly, so NumLock and CapsLock
    // would each hide the combination: grab every combination of the two.
    const std::uint16_t variants[] = {0, lockMask, masks.numLock,
                                      static_cast<std::uint16_t>(lockMask | masks.numLock)};
    std::vector<std::pair<std::uint16_t, xcb_void_cookie_t>> cookies;
    for (const std::uint16_t variant : variants) {
        // A lock on the same bit as a wanted modifier adds nothing.
        if (variant & modifiers)
            continue;
        cookies.emplace_back(variant,
                             xcb_grab_key_checked(connection_, 0, root_, modifiers | variant, keycode,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (auto& [variant, cookie] : cookies) {
        // BadAccess: another client holds this combination.
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            refused = true;
            std::free(error);
        } else {
            grabbedVariants_.push_back(variant);
        }
    }
    keycode_ = keycode;
    modifiers_ = modifiers;
    ignoredModifiers_ = lockMask | masks.numLock;
    hasReleased_ = false;
    // A key still held from before (the combination just recorded in the
    // settings) must not fire on its repeats: it counts as down until its
    // release is seen.
    keyDown_ = false;
    if (auto* keymap = xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr)) {
        keyDown_ = (keymap->keys[keycode / 8] >> (keycode % 8)) & 1;
        std::free(keymap);
    }
    if (refused) {
        // Half a grab would fire only with some lock states: release it all.
        ungrab();
        emit registrationFinished(ShortcutRefusal::combinationRefused);
        return;
    }
    emit registrationFinished(ShortcutRefusal::none);
}

void X11ShortcutBackend::unregisterShortcut()
{
    ungrab();
}

void X11ShortcutBackend::ungrab()
{
    for (const std::uint16_t variant : grabbedVariants_)
        xcb_ungrab_key(connection_, keycode_, root_, modifiers_ | variant);
    if (!grabbedVariants_.empty())
        xcb_flush(connection_);
    grabbedVariants_.clear();
    keycode_ = 0;
    keyDown_ = false;
}

bool X11ShortcutBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (keycode_ == 0 || grabbedVariants_.empty() || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->detail != keycode_)
        return false;
    if (type == XCB_KEY_RELEASE) {
        // Releases count wherever they go: while the grab is not active (a
        // key held since before the grab) they go to our focused window.
        keyDown_ = false;
        hasReleased_ = true;
        lastReleaseTime_ = key->time;
        return key->event == root_;
    }
    if (key->event != root_)
        return false;
    // Modifiers are the state before this key; the grab matched them already,
    // but a key pressed with extra modifiers (other grabs' business) is not ours.
    const std::uint16_t state = key->state & 0xff & ~ignoredModifiers_;
    if (state != modifiers_)
        return false;
    const bool repeat = keyDown_ || (hasReleased_ && key->time == lastReleaseTime_);
    keyDown_ = true;
    if (!repeat)
        emit activated();
    return true;
}

} // namespace talvoro
