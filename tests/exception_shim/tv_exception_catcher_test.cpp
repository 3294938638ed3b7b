/*
 * Tests TVCatchException, which runs a callable and returns true when it finishes. When it throws
 * a std::exception, the function stores a CaughtException through the out pointer and returns
 * false. The stored description is the exception's type name, then ": ", then its what() text.
 * Exceptions not derived from std::exception pass through unchanged.
 */
#include "exception_shim/TVExceptionCatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace talvoro {
namespace {

// An empty what() is reported as "(no reason)".
struct EmptyReason : std::exception {
    const char* what() const noexcept override { return ""; }
};

TEST(TVCatchException, NormalWorkReturnsTrueAndLeavesErrorUntouched)
{
    // The preset value shows that a run without an exception leaves the optional as it was.
    std::optional<CaughtException> error(CaughtException("left from before"));
    int calls = 0;
    EXPECT_TRUE(TVCatchException([&] { ++calls; }, &error));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description(), "left from before");
}

TEST(TVCatchException, StandardExceptionsBecomeErrorsNamedByTypeAndReason)
{
    struct Case {
        std::function<void()> work;
        std::string description;
    };
    // talvoro::Error contributes only its user text, never its diagnostic argument.
    const Case cases[] = {
        {[] { throw std::runtime_error("device went away"); }, "std::runtime_error: device went away"},
        {[] { throw std::out_of_range("bus 3"); }, "std::out_of_range: bus 3"},
        {[] { throw EmptyReason(); }, "talvoro::(anonymous namespace)::EmptyReason: (no reason)"},
        {[] { throw Error("user text", "diag"); }, "talvoro::Error: user text"},
    };
    for (const auto& c : cases) {
        std::optional<CaughtException> error;
        EXPECT_FALSE(TVCatchException(c.work, &error));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->description(), c.description);
        EXPECT_EQ(error->userMessage(), c.description);
        // diagnostic() wraps the description as Error Domain=<errorDomain> Code=1 "<description>".
        EXPECT_EQ(error->diagnostic(),
                  std::string("Error Domain=") + CaughtException::errorDomain + " Code=1 \"" + c.description + "\"");
    }
}

TEST(TVCatchException, NullErrorOutSwallowsAndOnlyReportsFalse)
{
    // With a null out pointer the exception is still caught, and only false is reported.
    EXPECT_FALSE(TVCatchException([] { throw std::logic_error("x"); }, nullptr));
}

TEST(TVCatchException, OtherExceptionsPassThrough)
{
    std::optional<CaughtException> error;
    // The optional stays empty when an int or a plain struct is thrown.
    EXPECT_THROW(TVCatchException([] { throw 42; }, &error), int);
    EXPECT_FALSE(error.has_value());
    struct NotStandard {};
    EXPECT_THROW(TVCatchException([] { throw NotStandard(); }, &error), NotStandard);
    EXPECT_FALSE(error.has_value());
}

} // namespace
} // namespace talvoro
