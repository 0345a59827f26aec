/*
 * Checks how log sinks nest: a capturing sink takes each line while its scope lasts, then the sink
 * set before it receives lines again.
 */
#include <gtest/gtest.h>

#include "TetherKit/Support/Log.hpp"

using namespace tetherkit;

namespace {

TEST(Log, CapturingSinksNestAndRestore) {
    std::vector<std::string> outer;
    auto previous = setLogSink([&](LogLevel, std::string_view line) { outer.emplace_back(line); });
    {
        CapturingLogSink capture;
        log("TetherKit: inside %d %s");  // a line is never a format
        log("PocketSteer: other", LogLevel::error);
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"TetherKit: inside %d %s", "PocketSteer: other"}));
        EXPECT_EQ(capture.linesStartingWith("PocketSteer: "), std::vector<std::string>{"PocketSteer: other"});
    }
    log("TetherKit: after");
    // The outer sink writes to a local vector by reference, so it is replaced before that vector
    // goes away.
    setLogSink(std::move(previous));
    EXPECT_EQ(outer, std::vector<std::string>{"TetherKit: after"});
}

}  // namespace
