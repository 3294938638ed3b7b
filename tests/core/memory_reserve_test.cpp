// Memory refused while a destructor on the unwinding path allocates (as
// nlohmann's documents do when they free themselves): with the reserve, the
// unwinding completes and the failure is caught; without it the process ends.
// Each case runs in a child process, under an address-space limit of its own.
#include "AddressSpace.h"

#include "core/MemoryReserve.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

namespace talvoro::test {
namespace {

volatile char sink;

struct AllocatesWhenDestroyed {
    ~AllocatesWhenDestroyed() {
        std::vector<char> scratch(1 << 20, 1);
        sink = scratch.back();
    }
};

// Takes address space until it is refused, with an allocating destructor on
// the way out. Exits 0 when the refusal was caught, and 0 again only when
// the reserve was taken back once the space was free.
[[noreturn]] void runOutOfMemory(bool withReserve) {
    if (withReserve) MemoryReserve::install();
    std::vector<std::unique_ptr<char[]>> held;
    held.reserve(1 << 16);
    const rlim_t limit = addressSpaceInUse() + (48u << 20);
    const rlimit tight{limit, limit};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
    try {
        AllocatesWhenDestroyed guard;
        for (;;) held.emplace_back(new char[1 << 20]);
    } catch (const std::bad_alloc&) {
        held.clear();
        if (!withReserve) std::_Exit(0);
        MemoryReserve::replenish();
        std::_Exit(MemoryReserve::held() ? 0 : 3);
    }
    std::_Exit(4);
}

class MemoryReserveTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(MemoryReserveTest, TheUnwindingOfARefusalGetsTheRoomAndTheReserveComesBack) {
    EXPECT_EXIT(runOutOfMemory(true), ::testing::ExitedWithCode(0), "");
}

// What the reserve is for: the same refusal without it ends the process.
TEST_F(MemoryReserveTest, WithoutItTheUnwindingEndsTheProcess) {
    EXPECT_EXIT(runOutOfMemory(false), ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
} // namespace talvoro::test
