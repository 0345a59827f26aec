// The snapshot that the scripts store publishes to the phones' connection tasks. Its lock is
// what this test is about: under `make tsan` a replacement and a copy that are not ordered by it
// are reported as a data race, whatever the timing of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TetherKit/Support/SharedSnapshot.hpp"

using namespace tetherkit;

namespace {

TEST(SharedSnapshot, CopiesOnAnotherThreadAreAlwaysOneWholeValue) {
    // Two values of different sizes and bytes: a torn copy is neither.
    const Bytes small = toBytes(std::string(16, 'a'));
    const Bytes large = toBytes(std::string(4096, 'b'));
    SharedSnapshot snapshot(small);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    int torn = 0;
    std::thread reader([&] {
        started = true;
        // At least one copy after the writer's last replacement, however the threads are scheduled.
        for (bool last = false; !last;) {
            last = done.load();
            const Bytes copy = snapshot.copy();
            if (copy != small && copy != large) ++torn;
        }
    });
    while (!started.load()) std::this_thread::yield();
    for (int i = 0; i < 20'000; ++i) snapshot.replace(i % 2 ? small : large);
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(snapshot.copy(), small);  // the last replacement (19,999 is odd)
}

}  // namespace
