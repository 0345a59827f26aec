#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "BrindleCue/App/AppHarness.hpp"
#include "TetherKit/Support/Codecs.hpp"

using namespace brindlecue::testing;

namespace {

// Whether a library whose file name starts with `stem` is mapped into this process.
bool mapped(const std::string& stem) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/" + stem) != std::string::npos) return true;
    return false;
}

// The codec libraries and their dependency tree cost memory at rest: the running application,
// with its real screen streamer and video encoder, leaves them unloaded until a video stream
// (or a decode) asks for them.
TEST_F(AppHarness, TheCodecLibrariesAreLoadedOnlyWhenFirstUsed) {
    auto app = makeApplication();
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    EXPECT_FALSE(mapped("libavcodec.so"));
    EXPECT_FALSE(mapped("libswscale.so"));

    std::string error;
    ASSERT_NE(tetherkit::codecs(&error), nullptr) << error;
    EXPECT_TRUE(mapped("libavcodec.so"));
    EXPECT_TRUE(mapped("libswscale.so"));
}

}  // namespace
