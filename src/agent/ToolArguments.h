#pragma once
// Reads a tool call's arguments the way every tool does: a value counts only
// when it has the expected JSON type; anything else reads as not given.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

class ToolArguments {
public:
    // `arguments` is the request's arguments object, or null when it had none.
    explicit ToolArguments(nlohmann::json arguments) : arguments_(std::move(arguments)) {}

    // True when the request had no arguments object or an empty one.
    bool isEmpty() const { return !arguments_.is_object() || arguments_.empty(); }

    // The value when it is a JSON string.
    std::optional<std::string> text(std::string_view name) const;

    // The value when it is a JSON number holding a whole number that fits in
    // 64 signed bits (2.0 counts as 2; 2.5, "2" and 1e30 count as not given).
    std::optional<std::int64_t> integer(std::string_view name) const;

private:
    const nlohmann::json* find(std::string_view name) const;
    nlohmann::json arguments_;
};

} // namespace talvoro
