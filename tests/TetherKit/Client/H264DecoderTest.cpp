/*
 * Tests H264Decoder with small fixture streams and hand-written bytes: splitting at start codes,
 * waiting for parameter sets, surviving garbage, changing size mid-stream and handing out only the
 * newest picture. accessUnits cuts a fixture into pieces of one slice each, and decodeOne submits
 * a piece and drains the decoder's queue, which turns the asynchronous decoder into a plain call
 * with a result. The last test works on the queue directly, because it needs several submissions
 * waiting at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <optional>

#include "TetherKit/Client/H264Decoder.hpp"
#include "TetherKit/Support/QueueDrain.hpp"

using namespace tetherkit;

namespace {

// Values are meant to be 0 to 255; a larger one would silently lose its high bits.
Bytes hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

Bytes readFixture(const std::string& name) {
    std::ifstream in(std::string(BRINDLECUE_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

// Cuts an Annex-B file into access units: parameter sets and SEI travel with the next slice.
std::vector<Bytes> accessUnits(const Bytes& stream) {
    // Each slice closes a unit, so this suits streams with one slice per picture; a picture of
    // several slices would be cut apart. Anything after the last slice is dropped.
    std::vector<Bytes> units;
    Bytes pending;
    for (auto nal : H264Decoder::splitNALUnits(stream)) {
        if (nal.empty()) continue;
        // The splitter returns units without their start codes, so each gets one back, in the
        // four-byte form whatever length the file used.
        pending.insert(pending.end(), {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}});
        append(pending, nal);
        // The low five bits of the first byte are the NAL type: 0x65 gives 5 (IDR slice) and 0x41
        // gives 1 (other slice), which end a unit, while 0x67 gives 7 (SPS) and stays pending.
        const int type = std::to_integer<int>(nal[0]) & 0x1f;
        if (type == 1 || type == 5) units.push_back(std::exchange(pending, {}));
    }
    return units;
}

struct Picture {
    int width = 0;
    int height = 0;
};

// Decodes and waits until the decoder's queue has finished with it.
std::optional<Picture> decodeOne(H264Decoder& decoder, const Bytes& unit) {
    // The callback writes to this local by reference, so the drain has to come before the return.
    // It stays empty when the decoder delivers no picture.
    std::optional<Picture> out;
    decoder.decode(unit, [&](const DecodedPicture& p) {
        // Rows carry four bytes per pixel and no padding: a 64x48 picture has a stride of 256 and
        // 12288 bytes.
        EXPECT_EQ(p.stride, p.width * 4);
        EXPECT_EQ(p.bgra.size(), static_cast<std::size_t>(p.stride * p.height));
        out = Picture{p.width, p.height};
    });
    tetherkit::drain(decoder.queue());
    return out;
}

TEST(H264Decoder, SplitsAtThreeAndFourByteStartCodes) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<Bytes> units;
    };
    // Expected units exclude their start codes. A zero just before a three-byte code belongs to
    // the code and not to the previous unit, and a code with nothing after it, or followed at once
    // by another, still yields an empty unit. Bytes ahead of the first code are discarded.
    const Case cases[] = {
        {"sps pps idr", hex({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5}),
         {hex({0x67, 1, 2}), hex({0x68, 3}), hex({0x65, 4, 5})}},
        {"bytes before the first code", hex({9, 9, 0, 0, 1, 0x41, 7}), {hex({0x41, 7})}},
        {"empty", {}, {}},
        {"one byte", hex({0}), {}},
        {"two bytes", hex({0, 0}), {}},
        {"no start code", hex({1, 2, 3, 4, 5}), {}},
        {"code at the very end", hex({0, 0, 1, 0x41, 1, 0, 0, 1}), {hex({0x41, 1}), {}}},
        {"two codes in a row", hex({0, 0, 1, 0, 0, 1, 0x41}), {{}, hex({0x41})}},
        {"zero before a three-byte code", hex({0, 0, 1, 0x41, 0, 0, 0, 1, 0x41, 2}), {hex({0x41}), hex({0x41, 2})}},
    };
    for (const auto& c : cases) {
        const auto units = H264Decoder::splitNALUnits(c.data);
        ASSERT_EQ(units.size(), c.units.size()) << c.name;
        for (std::size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(Bytes(units[i].begin(), units[i].end()), c.units[i]) << c.name << " unit " << i;
    }
}

TEST(H264Decoder, NothingBeforeTheFirstParameterSetsThenEveryPicture) {
    const auto units = accessUnits(readFixture("stream-64x48.h264"));
    // Guards the indexing below: a fixture with a different number of slices stops the test here.
    ASSERT_EQ(units.size(), 3u);
    H264Decoder decoder;
    // A phone that joins mid-stream: a non-key slice before any SPS/PPS gives nothing.
    EXPECT_FALSE(decodeOne(decoder, units[1]));
    // units[1], refused above, is sent again here after units[0] and now has to decode. Each
    // submission must yield its own picture at once, so a decoder that holds frames back would
    // fail.
    for (const auto& unit : units) {
        const auto picture = decodeOne(decoder, unit);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 64);
        EXPECT_EQ(picture->height, 48);
    }
}

TEST(H264Decoder, GarbageGivesNothingAndHarmsNothing) {
    const auto units = accessUnits(readFixture("stream-64x48.h264"));
    ASSERT_EQ(units.size(), 3u);
    H264Decoder decoder;
    // Decoding a good unit first means the garbage meets a decoder that already has its parameter
    // sets; a fresh one would give nothing in any case.
    ASSERT_TRUE(decodeOne(decoder, units[0]));
    // A fixed seed keeps the noise the same on each run. The generator wraps modulo 2^32, and bits
    // 16 to 23 are used because its lowest bits repeat after short periods.
    std::uint32_t state = 99;
    const Bytes garbage[] = {
        {},
        hex({1, 2, 3}),
        hex({0, 0, 0, 1, 0x09, 0xf0}),        // an access-unit delimiter only
        hex({0, 0, 0, 1, 0x06, 5, 1, 0x80}),  // SEI only
        hex({0, 0, 0, 1, 0x41}),              // a slice with no body
        [&] {
            Bytes noise = hex({0, 0, 0, 1, 0x41});
            for (int i = 0; i < 400; ++i) noise.push_back(static_cast<std::byte>((state = state * 1103515245 + 12345) >> 16));
            return noise;
        }(),
    };
    for (const auto& g : garbage) (void)decodeOne(decoder, g);  // no crash; pictures of garbage are not promised
    // These four hold no slice, so no picture can come of them. The other two start with 0x41, a
    // slice header byte, and are left out because their result is open.
    for (const auto* g : {&garbage[0], &garbage[1], &garbage[2], &garbage[3]}) EXPECT_FALSE(decodeOne(decoder, *g));
    // The stream goes on from its next key frame.
    const auto picture = decodeOne(decoder, units[0]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64);
}

TEST(H264Decoder, NewParameterSetsMidStreamRebuildTheDecoder) {
    const auto small = accessUnits(readFixture("stream-64x48.h264"));
    const auto large = accessUnits(readFixture("stream-96x64.h264"));
    ASSERT_EQ(small.size(), 3u);
    ASSERT_EQ(large.size(), 3u);
    H264Decoder decoder;
    for (const auto& unit : small) {
        const auto picture = decodeOne(decoder, unit);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 64);
    }
    // No reset comes between the streams: the parameter sets in the larger one must be enough to
    // change the picture size.
    for (const auto& unit : large) {
        const auto picture = decodeOne(decoder, unit);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 96);
        EXPECT_EQ(picture->height, 64);
    }
    // And back, after a reset too.
    decoder.reset();
    // After the reset a slice without parameter sets gives nothing, as on a new decoder, until
    // small[0] brings them again.
    EXPECT_FALSE(decodeOne(decoder, small[1]));
    const auto back = decodeOne(decoder, small[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 64);
}

TEST(H264Decoder, OnlyTheNewestSubmittedPictureIsHandedOut) {
    const auto units = accessUnits(readFixture("stream-64x48.h264"));
    H264Decoder decoder;
    // Hold the queue so that all three are submitted before the first is decoded.
    std::promise<void> release;
    // A shared future can be copied, so the queued job can hold its own by value.
    auto held = release.get_future().share();
    decoder.queue().async([held] { held.wait(); });
    std::vector<int> delivered;
    std::mutex mutex;
    for (int i = 0; i < 3; ++i)
        decoder.decode(units[static_cast<std::size_t>(i)], [&, i](const DecodedPicture&) {
            std::scoped_lock lock(mutex);
            delivered.push_back(i);
        });
    // This has to precede the drain, which would otherwise wait forever behind the held job.
    release.set_value();
    tetherkit::drain(decoder.queue());
    // Neither older callback may run, whether before the newest or late; only index 2 is
    // delivered, and once.
    EXPECT_EQ(delivered, (std::vector<int>{2}));
}

}  // namespace
