#include <gtest/gtest.h>

#include <string>

#include "TetherKit/Support/Codecs.hpp"

using namespace tetherkit;

namespace {

TEST(Codecs, TheInstalledLibrariesGiveEveryEntryPoint) {
    CodecFunctions functions;
    std::string error;
    ASSERT_TRUE(loadCodecs(CodecLibraryNames::installed(), functions, error)) << error;
#define EXPECT_RESOLVED(library, name) EXPECT_NE(functions.name, nullptr) << #name;
    TETHERKIT_CODEC_FUNCTIONS(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED
    // The functions are the real ones: the decoder the phone needs is there, and a frame made
    // by one library is freed by another's call.
    EXPECT_NE(functions.avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    AVFrame* frame = functions.av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    functions.av_frame_free(&frame);
    EXPECT_EQ(frame, nullptr);

    // The process-wide set loads once and keeps its answer.
    const CodecFunctions* first = codecs(&error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(codecs(), first);
}

TEST(Codecs, AMissingLibraryOrSymbolIsNamedInTheError) {
    const auto installed = CodecLibraryNames::installed();
    struct Case {
        CodecLibraryNames names;
        std::string error;
    };
    const Case cases[] = {
        {{"libbrindle-absent.so.9", installed.avcodec, installed.swscale}, "cannot load libbrindle-absent.so.9"},
        {{installed.avutil, "libbrindle-absent.so.9", installed.swscale}, "cannot load libbrindle-absent.so.9"},
        {{installed.avutil, installed.avcodec, "libbrindle-absent.so.9"}, "cannot load libbrindle-absent.so.9"},
        // A library that loads but is not the one expected.
        {{installed.avutil, installed.avcodec, "libz.so.1"}, "cannot find sws_freeContext in libz.so.1"},
        {{"libz.so.1", installed.avcodec, installed.swscale}, "cannot find av_d2q in libz.so.1"},
    };
    for (const auto& c : cases) {
        CodecFunctions functions;
        std::string error;
        EXPECT_FALSE(loadCodecs(c.names, functions, error)) << c.error;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // Nothing half-resolved is handed out.
        EXPECT_EQ(functions.avcodec_open2, nullptr);
        EXPECT_EQ(functions.av_d2q, nullptr);
    }
}

}  // namespace
