/*
 * Runs the portal's two-step request flow. registerShortcut opens a session with CreateSession,
 * onSessionResponse binds the shortcut in it with BindShortcuts, and onBindResponse checks the
 * trigger the desktop assigned before reporting success. Each portal request answers twice: first
 * with a request object path in the call's reply, later with a Response signal on that path. The
 * path is therefore watched before asking, and only one watch is held at a time. attempt_ numbers
 * each registration, and unregisterShortcut bumps it so that replies still in flight for an older
 * attempt are ignored.
 */
#include "app/shortcut/PortalShortcutBackend.h"

#include "app/shortcut/PortalShortcut.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRegularExpression>
#include <QSet>

namespace talvoro {

namespace {

// Every method call and signal subscription goes to this one service; requests and sessions are
// reached at their own object paths under it.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The keysym name of a key position, for the keys that have a display name.
QString keysymName(std::uint32_t keyCode)
{
    const QString name = RecordingShortcut::keyName(keyCode);
    // A name of the "Key N" form belongs to a position with no display name, and the portal cannot
    // be asked for such a key.
    if (name.startsWith(QLatin1String("Key ")))
        return {};
    // Single letters and digits become lowercase keysyms: "R" gives "r", and "7" stays "7". A lone
    // "F" is caught here, before the function-key branch.
    if (name.size() == 1 && name.at(0).isLetterOrNumber())
        return name.toLower();
    // Function keys keep their name unchanged, so "F5" stays "F5".
    if (name.startsWith(QLatin1Char('F')) && name.size() > 1)
        return name;
    // Any name not listed here yields empty, and preferredTrigger then refuses that key.
    static const QHash<QString, QString> special{
        {QStringLiteral("Space"), QStringLiteral("space")},
        {QStringLiteral("\u21A9"), QStringLiteral("Return")},
        {QStringLiteral("\u21E5"), QStringLiteral("Tab")},
        {QStringLiteral("\u2191"), QStringLiteral("Up")},
        {QStringLiteral("\u2193"), QStringLiteral("Down")},
        {QStringLiteral("\u2190"), QStringLiteral("Left")},
        {QStringLiteral("\u2192"), QStringLiteral("Right")},
    };
    return special.value(name);
}

QString modifierName(const QString& token)
{
    // Tokens are compared in upper case, so "Ctrl", "control" and "Control" all match. Every alias
    // folds to one of the four words preferredTrigger writes, and an unknown token yields empty,
    // which makes triggerMatches reject the whole description.
    const QString t = token.toUpper();
    if (t == QLatin1String("CTRL") || t == QLatin1String("CONTROL") || t == QLatin1String("PRIMARY"))
        return QStringLiteral("CTRL");
    if (t == QLatin1String("ALT") || t == QLatin1String("OPTION") || t == QLatin1String("MOD1"))
        return QStringLiteral("ALT");
    if (t == QLatin1String("SHIFT"))
        return QStringLiteral("SHIFT");
    if (t == QLatin1String("LOGO") || t == QLatin1String("SUPER") || t == QLatin1String("META")
        || t == QLatin1String("WIN") || t == QLatin1String("MOD4"))
        return QStringLiteral("LOGO");
    return {};
}

} // namespace

PortalShortcutBackend::PortalShortcutBackend(QDBusConnection bus, QObject* parent)
    : GlobalShortcutBackend(parent), bus_(std::move(bus))
{
    // The types are registered before any shortcut list is marshalled or read back.
    PortalShortcut::registerDBusTypes();
    // This subscribes to Activated for every session on the portal; onActivated filters by the
    // current session and the shortcut id.
    bus_.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
}

PortalShortcutBackend::~PortalShortcutBackend()
{
    // A live session is closed, so the desktop releases the shortcut, before the signal
    // subscription is dropped.
    unregisterShortcut();
    bus_.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
}

QString PortalShortcutBackend::preferredTrigger(const RecordingShortcut& shortcut)
{
    // Traced for the default shortcut: key code 15 is named "R", so the key is "r", and the
    // control, shift and command bits then build "CTRL+SHIFT+LOGO+r". The modifier order is fixed,
    // but triggerMatches compares sets and does not depend on it.
    const QString key = keysymName(shortcut.keyCode);
    if (key.isEmpty())
        return {};
    QString trigger;
    if (shortcut.carbonModifiers & RecordingShortcut::control)
        trigger += QStringLiteral("CTRL+");
    if (shortcut.carbonModifiers & RecordingShortcut::option)
        trigger += QStringLiteral("ALT+");
    if (shortcut.carbonModifiers & RecordingShortcut::shift)
        trigger += QStringLiteral("SHIFT+");
    if (shortcut.carbonModifiers & RecordingShortcut::command)
        trigger += QStringLiteral("LOGO+");
    return trigger + key;
}

bool PortalShortcutBackend::triggerMatches(const QString& description, const RecordingShortcut& shortcut)
{
    const QString wanted = preferredTrigger(shortcut);
    // An empty wanted trigger means an unnamed key, and a blank description means the desktop
    // assigned nothing; neither can match.
    if (wanted.isEmpty() || description.trimmed().isEmpty())
        return false;
    // Both sides are normalised the same way. "<Control><Shift><Super>r" becomes
    // "Control+Shift+Super+r", every token except the last goes through modifierName into a set,
    // and the last token is lowercased as the key. Both notations of the default therefore give
    // {CTRL, SHIFT, LOGO} and "r".
    auto parse = [](QString text, QSet<QString>& modifiers, QString& key) {
        // "<Control><Shift>r" and "Ctrl+Shift+R" both become tokens.
        text.replace(QRegularExpression(QStringLiteral("<([^>]*)>")), QStringLiteral("\\1+"));
        const QStringList tokens = text.split(QLatin1Char('+'), Qt::SkipEmptyParts);
        if (tokens.isEmpty())
            return false;
        for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
            const QString m = modifierName(tokens[i].trimmed());
            // A modifier token that modifierName does not know fails the whole parse; it is not
            // skipped.
            if (m.isEmpty())
                return false;
            modifiers.insert(m);
        }
        key = tokens.last().trimmed().toLower();
        // Enter is folded into return, so a desktop that calls the key Enter still matches the
        // keysym Return, which lowercases to "return".
        if (key == QLatin1String("enter"))
            key = QStringLiteral("return");
        return true;
    };
    QSet<QString> wantedModifiers, givenModifiers;
    QString wantedKey, givenKey;
    return parse(wanted, wantedModifiers, wantedKey) && parse(description, givenModifiers, givenKey)
        && wantedModifiers == givenModifiers && wantedKey == givenKey;
}

QString PortalShortcutBackend::requestPath(const QString& token) const
{
    // This is the path on which the portal publishes the request's Response. The unique bus name
    // loses its leading colon and has its dots turned into underscores, so ":1.42" with token
    // "talvoro_1234_3" gives "/org/freedesktop/portal/desktop/request/1_42/talvoro_1234_3".
    QString sender = bus_.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalShortcutBackend::watchRequest(const QString& path, const char* slot)
{
    // Only one Response subscription is held at a time, so the previous one is dropped first.
    unwatchRequest();
    // The path and slot are kept because the later disconnect needs exactly the arguments of this
    // connect.
    watchedRequest_ = path;
    watchedSlot_ = slot;
    bus_.connect(portalService, path, requestInterface, QStringLiteral("Response"), this, slot);
}

void PortalShortcutBackend::unwatchRequest()
{
    if (watchedRequest_.isEmpty())
        return;
    bus_.disconnect(portalService, watchedRequest_, requestInterface, QStringLiteral("Response"), this,
                    watchedSlot_);
    watchedRequest_.clear();
    watchedSlot_ = nullptr;
}

void PortalShortcutBackend::ask(const QDBusMessage& call, const char* responseSlot)
{
    // The attempt is captured at send time. A reply that arrives after unregisterShortcut or a
    // newer registerShortcut has bumped attempt_ is discarded without touching any state.
    const quint64 attempt = attempt_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, attempt, responseSlot](QDBusPendingCallWatcher* w) {
                // The watcher is freed on every path, stale replies included.
                w->deleteLater();
                if (attempt != attempt_)
                    return;
                // The immediate reply carries only the request object path, not the outcome. If
                // the Response has already arrived, its slot has unwatched and cleared
                // watchedSlot_, so the re-watch below does not fire. It also does not fire once
                // the next step watches a different slot.
                QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (reply.isError()) {
                    // No portal, no GlobalShortcuts in it, or refused.
                    fail(ShortcutRefusal::noGlobalShortcuts);
                    return;
                }
                // Older portals answer on a path of their own choosing; only
                // while that answer is still awaited.
                if (watchedSlot_ == responseSlot && reply.value().path() != watchedRequest_)
                    watchRequest(reply.value().path(), responseSlot);
            });
}

void PortalShortcutBackend::registerShortcut(const RecordingShortcut& shortcut)
{
    // Any earlier session is closed, and late answers to it are dropped, before this attempt takes
    // its own number. The token built from that number makes each request path unique within the
    // process.
    unregisterShortcut();
    shortcut_ = shortcut;
    const quint64 attempt = ++attempt_;
    // Both early outcomes are emitted during the call, before registerShortcut returns.
    if (!bus_.isConnected()) {
        emit registrationFinished(ShortcutRefusal::noGlobalShortcuts);
        return;
    }
    // A key the portal has no name for cannot be asked for; another can.
    if (preferredTrigger(shortcut).isEmpty()) {
        emit registrationFinished(ShortcutRefusal::combinationRefused);
        return;
    }
    // For example, pid 1234 on attempt 3 gives "talvoro_1234_3", which serves as both the request
    // token and the session token.
    const QString token = QStringLiteral("talvoro_%1_%2").arg(QCoreApplication::applicationPid()).arg(attempt);
    // Watch the request before asking, so a fast answer is not missed.
    const char* slot = SLOT(onSessionResponse(uint, QVariantMap));
    watchRequest(requestPath(token), slot);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                       QStringLiteral("CreateSession"));
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), token}};
    ask(call, slot);
}

void PortalShortcutBackend::onSessionResponse(uint response, const QVariantMap& results)
{
    // The create request is finished either way, so its watch is dropped before anything else.
    unwatchRequest();
    const QString session = results.value(QStringLiteral("session_handle")).toString();
    // A response other than 0 means cancelled or failed; a success that lacks a session handle is
    // treated the same way.
    if (response != 0 || session.isEmpty()) {
        fail(ShortcutRefusal::noGlobalShortcuts);
        return;
    }
    // The session is stored before binding, so fail or unregisterShortcut can close it even if the
    // bind never answers.
    session_ = session;
    const quint64 attempt = attempt_;
    // A separate token gives the bind request a path different from the session request's.
    const QString token = QStringLiteral("talvoro_bind_%1_%2").arg(QCoreApplication::applicationPid()).arg(attempt);
    const char* slot = SLOT(onBindResponse(uint, QVariantMap));
    watchRequest(requestPath(token), slot);
    // Exactly one shortcut is bound, under the fixed id, with the trigger asked for. The trigger
    // is non-empty because registerShortcut already refused unnamed keys for this shortcut_.
    PortalShortcutList shortcuts{
        {shortcutId,
         {{QStringLiteral("description"), tr("Start or stop recording")},
          {QStringLiteral("preferred_trigger"), preferredTrigger(shortcut_)}}}};
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                       QStringLiteral("BindShortcuts"));
    // The arguments in order are the session path, the shortcut list, an empty parent window and
    // the options carrying the token.
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    ask(call, slot);
}

void PortalShortcutBackend::onBindResponse(uint response, const QVariantMap& results)
{
    unwatchRequest();
    if (response != 0) {
        // Cancelled or failed: the desktop would not give us the shortcut.
        fail(ShortcutRefusal::noGlobalShortcuts);
        return;
    }
    PortalShortcutList bound;
    const QVariant list = results.value(QStringLiteral("shortcuts"));
    // The list may arrive still as a raw D-Bus argument inside the map, or already converted; both
    // branches fill bound.
    if (list.canConvert<QDBusArgument>())
        list.value<QDBusArgument>() >> bound;
    else
        bound = list.value<PortalShortcutList>();
    // Only the entry with our id counts, and its trigger_description must name the same
    // combination. For the default, "Ctrl+Shift+Meta+R" is accepted and "Ctrl+Alt+R" is not.
    for (const PortalShortcut& entry : bound) {
        if (entry.id != shortcutId)
            continue;
        const QString trigger = entry.properties.value(QStringLiteral("trigger_description")).toString();
        if (triggerMatches(trigger, shortcut_)) {
            // bound_ gates onActivated, so presses count only after this check.
            bound_ = true;
            emit registrationFinished(ShortcutRefusal::none);
            return;
        }
    }
    // Not bound, or bound to a combination the user did not choose: the
    // shortcut shown in the settings would be a lie. The desktop does bind
    // shortcuts, so another combination may be given as asked.
    fail(ShortcutRefusal::combinationRefused);
}

void PortalShortcutBackend::onActivated(const QDBusMessage& message)
{
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QList<QVariant> arguments = message.arguments();
    // Presses before a confirmed bind, or signals with too few arguments, are ignored.
    if (!bound_ || arguments.size() < 2)
        return;
    const QString session = arguments[0].value<QDBusObjectPath>().path();
    // The Activated subscription covers every session, so presses from any other session or
    // shortcut id are filtered out here.
    if (session == session_ && arguments[1].toString() == shortcutId)
        emit activated();
}

void PortalShortcutBackend::fail(ShortcutRefusal refusal)
{
    const quint64 attempt = attempt_;
    // Closing drops the watch and the session and clears bound_, so no further Response or
    // Activated for this attempt is acted on.
    closeSession();
    attempt_ = attempt; // the outcome still belongs to this attempt
    emit registrationFinished(refusal);
}

void PortalShortcutBackend::closeSession()
{
    unwatchRequest();
    // Close is sent without waiting for a reply, and the local state is cleared at once regardless
    // of the outcome.
    if (!session_.isEmpty()) {
        bus_.send(QDBusMessage::createMethodCall(portalService, session_, sessionInterface,
                                                 QStringLiteral("Close")));
    }
    session_.clear();
    bound_ = false;
}

void PortalShortcutBackend::unregisterShortcut()
{
    ++attempt_; // late answers of the attempt under way are dropped
    closeSession();
}

} // namespace talvoro
