#include "core/Defaults.h"

#include "core/AtomicFile.h"
#include "core/FileLock.h"
#include "core/Paths.h"

#include <cerrno>
#include <cmath>

namespace talvoro {
namespace {

using nlohmann::json;

std::filesystem::path folder() { return Paths::configHome() / "Talvoro"; }

// A missing or damaged file reads as an empty store; a damaged one is
// replaced by the next write.
json readObject() {
    auto text = readWholeFile(Defaults::filePath());
    if (!text) return json::object();
    json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return json::object();
    return parsed;
}

template <typename Change>
void update(Change change) {
    createPrivateDirectories(folder());
    // The data file itself is replaced on every write, so the lock lives on a
    // file of its own that is never replaced.
    FileLock lock(folder() / "defaults.json.lock");
    json object = readObject();
    change(object);
    writeFileAtomically(Defaults::filePath(),
                        object.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

} // namespace

std::filesystem::path Defaults::filePath() { return folder() / "defaults.json"; }

std::optional<json> Defaults::value(const std::string& key) {
    json object = readObject();
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return *found;
}

void Defaults::set(const std::string& key, const json& value) {
    update([&](json& object) { object[key] = value; });
}

void Defaults::remove(const std::string& key) {
    update([&](json& object) { object.erase(key); });
}

std::optional<std::string> Defaults::string(const std::string& key) {
    auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<bool> Defaults::boolean(const std::string& key) {
    auto stored = value(key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::optional<std::int64_t> Defaults::integer(const std::string& key) {
    auto stored = value(key);
    if (!stored) return std::nullopt;
    // Unsigned first: nlohmann counts unsigned numbers as integers too.
    if (stored->is_number_unsigned()) {
        auto v = stored->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (stored->is_number_integer()) return stored->get<std::int64_t>();
    if (stored->is_number_float()) {
        double v = stored->get<double>();
        if (std::isfinite(v) && v == std::trunc(v) && v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)
            return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

} // namespace talvoro
