#pragma once
// A desktop for the global shortcut that does what the test says: it records
// every request, holds the combination unless told to refuse (and why),
// answers at once or when the test calls answer(), and reports a press on
// press().
#include "app/shortcut/GlobalShortcutBackend.h"

#include <QStringList>

#include <optional>

namespace talvoro::test {

class ScriptedShortcutBackend : public GlobalShortcutBackend {
public:
    bool refuse = false;
    // The reason a refusal gives.
    ShortcutRefusal why = ShortcutRefusal::combinationRefused;
    bool answerLater = false;
    QStringList calls;
    std::optional<RecordingShortcut> held;
    RecordingShortcut asked;

    void registerShortcut(const RecordingShortcut& shortcut) override
    {
        calls << QStringLiteral("register %1").arg(shortcut.displayString());
        asked = shortcut;
        if (!answerLater)
            answer();
    }
    void unregisterShortcut() override
    {
        calls << QStringLiteral("unregister");
        held.reset();
    }
    void answer()
    {
        if (!refuse)
            held = asked;
        emit registrationFinished(refuse ? why : ShortcutRefusal::none);
    }
    void press() { emit activated(); }
};

} // namespace talvoro::test
