#include "app/shortcut/HotkeyManager.h"

#include "core/Defaults.h"
#include "core/FileError.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include <limits>

namespace talvoro {

namespace {

Q_LOGGING_CATEGORY(lcHotkey, "talvoro.hotkey")

// A stored value outside the unsigned 32-bit range only comes from editing
// the file by hand; it reads as absent.
std::optional<std::uint32_t> storedUnsigned(const char* key)
{
    const auto value = Defaults::integer(key);
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

RecordingShortcut loadShortcut()
{
    if (!Defaults::value(HotkeyManager::keyCodeKey))
        return RecordingShortcut::defaultShortcut();
    const bool outOfRange = [] {
        for (const char* key : {HotkeyManager::keyCodeKey, HotkeyManager::modifiersKey}) {
            const auto value = Defaults::integer(key);
            if (value && (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()))
                return true;
        }
        return false;
    }();
    if (outOfRange)
        return RecordingShortcut::defaultShortcut();
    // A missing or non-numeric value reads as 0.
    return {storedUnsigned(HotkeyManager::keyCodeKey).value_or(0),
            storedUnsigned(HotkeyManager::modifiersKey).value_or(0)};
}

void store(const char* key, const nlohmann::json& value)
{
    try {
        Defaults::set(key, value);
    } catch (const std::exception& error) {
        // The shortcut still applies for this session; only remembering it
        // failed.
        qCWarning(lcHotkey) << "could not store" << key << ":" << error.what();
    }
}

} // namespace

HotkeyManager& HotkeyManager::shared()
{
    // Deliberately never destroyed: the registration lasts as long as the
    // process, and no destructor may run after the application object is gone.
    static HotkeyManager* instance = new HotkeyManager(GlobalShortcutBackend::forPlatform());
    return *instance;
}

HotkeyManager::HotkeyManager(std::unique_ptr<GlobalShortcutBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), shortcut_(loadShortcut()),
      enabled_(Defaults::boolean(enabledKey).value_or(true))
{
    connect(backend_.get(), &GlobalShortcutBackend::registrationFinished, this,
            &HotkeyManager::onRegistrationFinished);
    connect(backend_.get(), &GlobalShortcutBackend::activated, this, &HotkeyManager::onActivated);
}

HotkeyManager::~HotkeyManager()
{
    if (backend_)
        backend_->disconnect(this);
}

void HotkeyManager::setShortcut(const RecordingShortcut& shortcut)
{
    store(keyCodeKey, shortcut.keyCode);
    store(modifiersKey, shortcut.carbonModifiers);
    const bool changed = shortcut != shortcut_;
    shortcut_ = shortcut;
    if (changed) {
        emit shortcutChanged(shortcut_);
        emit statusChanged();
    }
    reregister();
}

void HotkeyManager::setEnabled(bool enabled)
{
    store(enabledKey, enabled);
    const bool changed = enabled != enabled_;
    enabled_ = enabled;
    if (changed) {
        emit isEnabledChanged(enabled_);
        emit statusChanged();
    }
    reregister();
}

void HotkeyManager::setAction(std::function<void()> action)
{
    action_ = std::move(action);
    reregister();
}

ShortcutStatus HotkeyManager::status() const
{
    return {enabled_, shortcut_.displayString(), registrationFailed(), shortcut_.inWindowKeySequence()};
}

void HotkeyManager::suspendForCapture(bool suspended)
{
    if (suspended == suspended_)
        return;
    suspended_ = suspended;
    reregister();
}

void HotkeyManager::reregister()
{
    backend_->unregisterShortcut();
    pending_ = false;
    setRegistered(false);
    if (suspended_) {
        // Let go for the capture only; what the settings show stays.
        if (!enabled_ || !action_)
            setRefusal(ShortcutRefusal::none);
        return;
    }
    if (!enabled_ || !action_) {
        setRefusal(ShortcutRefusal::none);
        return;
    }
    pending_ = true;
    backend_->registerShortcut(shortcut_);
    // The outcome may have arrived during the call (X11) or come later
    // (portal); until then nothing counts as refused.
    if (pending_)
        setRefusal(ShortcutRefusal::none);
}

void HotkeyManager::onRegistrationFinished(ShortcutRefusal refusal)
{
    if (!pending_)
        return;
    pending_ = false;
    setRegistered(refusal == ShortcutRefusal::none);
    setRefusal(refusal);
}

void HotkeyManager::onActivated()
{
    // Run outside the backend's event handling, with the action in force at
    // that moment.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (action_ && registered_)
                action_();
        },
        Qt::QueuedConnection);
}

void HotkeyManager::setRefusal(ShortcutRefusal refusal)
{
    if (refusal == refusal_)
        return;
    const bool failedBefore = registrationFailed();
    refusal_ = refusal;
    emit refusalChanged(refusal);
    if (registrationFailed() != failedBefore) {
        emit registrationFailedChanged(registrationFailed());
        emit statusChanged();
    }
}

void HotkeyManager::setRegistered(bool registered)
{
    if (registered == registered_)
        return;
    registered_ = registered;
    emit isRegisteredChanged(registered);
}

} // namespace talvoro
