/*
 * Tests `ToolArguments`, which wraps parsed JSON tool arguments. `integer` accepts only whole
 * numbers that fit in 64 bits, whether written as integers or as floats. `text` accepts only
 * strings. `isEmpty` holds for null arguments or an object with no keys.
 */
#include "agent/ToolArguments.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

using nlohmann::json;

TEST(ToolArgumentsTest, IntegerCountsOnlyWholeNumbersThatFit) {
    // A float counts when its value is whole and within range. So 2^63 as a float is refused while
    // -2^63 is `INT64_MIN`, and 2.5, strings, booleans, arrays and objects are refused.
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"2", 2},
        {"2.0", 2},
        {"-0.0", 0},
        {"3e0", 3},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},  // one past the range, as an unsigned integer
        {"9.2233720368547758e18", std::nullopt}, // 2^63 as a float
        {"-9.2233720368547758e18", INT64_MIN},
        {"1e30", std::nullopt},
        {"2.5", std::nullopt},
        {"\"2\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[2]", std::nullopt},
        {"{\"n\":2}", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // Each case is placed as the value of the key "limit" inside an otherwise empty object.
        const ToolArguments arguments(json::parse(std::string(R"({"limit":)") + value + "}"));
        EXPECT_EQ(arguments.integer("limit"), expected);
    }
    // A missing key and null arguments both give no value rather than throwing.
    EXPECT_EQ(ToolArguments(json::object()).integer("limit"), std::nullopt);
    EXPECT_EQ(ToolArguments(nullptr).integer("limit"), std::nullopt);
}

TEST(ToolArgumentsTest, TextCountsOnlyStrings) {
    const ToolArguments arguments(json::parse(R"({"a":"x","b":"","c":1,"d":null,"e":["x"],"f":{"x":1},"g":false})"));
    EXPECT_EQ(arguments.text("a"), "x");
    EXPECT_EQ(arguments.text("b"), "");
    // "A" shows that key lookup is case-sensitive, and "" above shows that an empty string still
    // counts as text.
    for (const char* name : {"c", "d", "e", "f", "g", "missing", "A"}) EXPECT_EQ(arguments.text(name), std::nullopt) << name;
}

TEST(ToolArgumentsTest, EmptyMeansNoObjectOrNoKeys) {
    EXPECT_TRUE(ToolArguments(nullptr).isEmpty());
    EXPECT_TRUE(ToolArguments(json::object()).isEmpty());
    EXPECT_FALSE(ToolArguments(json::parse(R"({"model":"small"})")).isEmpty());
    // A key whose value is null still makes the arguments non-empty.
    EXPECT_FALSE(ToolArguments(json::parse(R"({"x":null})")).isEmpty());
}

} // namespace
} // namespace talvoro
