/*
 * Looks up a named member of the held arguments and returns it only when its JSON type fits. text
 * accepts only strings. integer accepts signed, unsigned or whole-valued floating numbers within
 * the 64-bit signed range. Anything else, including a non-object payload, reads as nullopt.
 */
#include "agent/ToolArguments.h"

#include <cmath>
#include <limits>

namespace talvoro {

const nlohmann::json* ToolArguments::find(std::string_view name) const {
    // A null or non-object payload (an array, say) has no named members, so every lookup reads as
    // not given.
    if (!arguments_.is_object()) return nullptr;
    const auto it = arguments_.find(name);
    return it == arguments_.end() ? nullptr : &*it;
}

std::optional<std::string> ToolArguments::text(std::string_view name) const {
    const auto* value = find(name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> ToolArguments::integer(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    // is_number_integer is also true for unsigned values, so those are excluded here and
    // range-checked below: 9223372036854775808 is one past the int64 maximum and yields nullopt.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // -2^63 is representable; 2^63 is the first double past the range.
        constexpr double limit = 9223372036854775808.0;
        // For example, 2.0 passes and becomes 2, 2.5 fails the trunc test, 1e30 is past the limit,
        // and NaN or infinity fail isfinite.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -limit || d >= limit) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

} // namespace talvoro
