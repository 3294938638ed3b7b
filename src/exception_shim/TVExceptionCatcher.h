#pragma once
// The one boundary where an exception escaping the sound-server layer is
// stopped. libpulse calls our code from C; an exception must never unwind
// through its frames, so every callback body runs inside TVCatchException.
#include "core/Error.h"

#include <functional>
#include <optional>
#include <string>

namespace talvoro {

// An exception caught by TVCatchException, as an error value. The description
// ("<exception type>: <what()>") is what reaches users.
class CaughtException : public Error {
public:
    static constexpr const char* errorDomain = "app.talvoro.Talvoro.caught-exception";
    static constexpr int errorCode = 1;

    explicit CaughtException(std::string description);

    const std::string& description() const noexcept { return userMessage(); }
    const char* domain() const noexcept { return errorDomain; }
    int code() const noexcept { return errorCode; }
};

// Runs work once on the calling thread. Returns true when it returned
// normally (errorOut untouched). When it throws a std::exception (or any
// subclass), returns false and, unless errorOut is null, stores the error
// there. Exceptions of any other type propagate unchanged.
bool TVCatchException(const std::function<void()>& work, std::optional<CaughtException>* errorOut);

} // namespace talvoro
