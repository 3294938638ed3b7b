#pragma once
// The user-defaults store shared by the application and the agent: one JSON
// object in $XDG_CONFIG_HOME/Talvoro/defaults.json. Every read goes to the
// file (the other program may have written it since); every write is a
// read-modify-write under an exclusive flock on a lock file beside it and
// replaces the file atomically, so two programs writing different keys at the
// same moment lose neither key and a reader never sees a partial file.
// Any thread may call; nothing is cached.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace talvoro {

class Defaults {
public:
    // The stored value, or nothing when the key, the file or a readable JSON
    // object is missing.
    static std::optional<nlohmann::json> value(const std::string& key);
    // Throws FileError when the folder, the lock or the write fails; the old
    // file then stays as it was.
    static void set(const std::string& key, const nlohmann::json& value);
    static void remove(const std::string& key);

    // Typed reads: nothing when the stored value has another JSON type.
    static std::optional<std::string> string(const std::string& key);
    static std::optional<bool> boolean(const std::string& key);
    // Whole numbers that fit in 64 signed bits (a float with an integral value
    // counts).
    static std::optional<std::int64_t> integer(const std::string& key);

    static std::filesystem::path filePath();
};

} // namespace talvoro
