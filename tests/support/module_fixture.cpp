/*
 * Polls a condition about every millisecond until it holds or time runs out.
 */
#include "tests/support/module_fixture.h"

#include <thread>

namespace ith {

bool ModuleTest::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checked before the deadline, so even a zero timeout can succeed.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ModuleTest::WaitForLiveHandles(long expected) {
    // On Windows the count is -1, matching the fixture's baseline at once.
    return WaitUntil([&] { return LiveHandles() == expected; });
}

} // namespace ith
