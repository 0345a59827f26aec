#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BrindleCue/Screen/Bt709Conversion.hpp"
#include "TetherKit/Support/Codecs.hpp"

namespace brindlecue {
namespace {

struct Picture {
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> pixels;
    BgrxImage image() const { return {pixels.data(), width, height, stride}; }
};

struct Planes {
    Planes(int w, int h) : width(w), height(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size()) {}
    I420Planes view() { return {y.data(), width, u.data(), width / 2, v.data(), width / 2}; }
    int width;
    int height;
    std::vector<std::uint8_t> y, u, v;
};

// Rows padded past the picture's width, as a capture's rows may be.
template <class F>
Picture paint(int width, int height, F colour) {
    Picture p{width, height, width * 4 + 32, {}};
    p.pixels.assign(std::size_t(p.stride) * height, 0xee);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto [r, g, b] = colour(x, y);
            auto* px = &p.pixels[std::size_t(y) * p.stride + std::size_t(x) * 4];
            px[0] = b;
            px[1] = g;
            px[2] = r;
            px[3] = 0x5a;  // the x byte is ignored
        }
    return p;
}

struct Rgb {
    std::uint8_t r, g, b;
};

// The reference conversion: libswscale, BT.709, full-range RGB in, video range out.
Planes swscaleConversion(const Picture& p) {
    std::string error;
    const auto* av = tetherkit::codecs(&error);
    EXPECT_NE(av, nullptr) << error;
    Planes out(p.width, p.height);
    if (!av) return out;
    SwsContext* sws = av->sws_getCachedContext(nullptr, p.width, p.height, AV_PIX_FMT_BGR0, p.width, p.height,
                                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    av->sws_setColorspaceDetails(sws, av->sws_getCoefficients(SWS_CS_ITU709), 1, av->sws_getCoefficients(SWS_CS_ITU709),
                                 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* in[] = {p.pixels.data()};
    const int inStride[] = {p.stride};
    std::uint8_t* planes[] = {out.y.data(), out.u.data(), out.v.data()};
    const int strides[] = {p.width, p.width / 2, p.width / 2};
    av->sws_scale(sws, in, inStride, 0, p.height, planes, strides);
    av->sws_freeContext(sws);
    return out;
}

Planes ours(const Picture& p) {
    Planes out(p.width, p.height);
    convertBgrxToI420Bt709(p.image(), out.view(), 0, p.height);
    return out;
}

// Flat colours land on the BT.709 video-range values (computed here in floating point) and on
// swscale's, within one level: black and white at 16 and 235, grey at chroma 128, and
// saturated colours where the BT.601 matrix or full range would be ten or more levels off.
TEST(Bt709Conversion, FlatColoursGiveTheBt709VideoRangeValues) {
    const Rgb colours[] = {{0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                           {0, 0, 255},   {255, 255, 0},   {0, 255, 255},   {255, 0, 255}, {224, 172, 138},
                           {30, 60, 200}, {1, 2, 3}};
    for (const auto c : colours) {
        const auto picture = paint(64, 32, [&](int, int) { return c; });
        const auto mine = ours(picture);
        const auto theirs = swscaleConversion(picture);
        const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
        const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double expectY = 16 + 219 * luma;
        const double expectU = 128 + 224 * (b - luma) / 1.8556;
        const double expectV = 128 + 224 * (r - luma) / 1.5748;
        const std::string what = std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
        for (std::size_t i = 0; i < mine.y.size(); ++i) {
            ASSERT_NEAR(mine.y[i], expectY, 1.0) << what;
            ASSERT_NEAR(mine.y[i], theirs.y[i], 1) << what;
        }
        for (std::size_t i = 0; i < mine.u.size(); ++i) {
            ASSERT_NEAR(mine.u[i], expectU, 1.0) << what;
            ASSERT_NEAR(mine.v[i], expectV, 1.0) << what;
            ASSERT_NEAR(mine.u[i], theirs.u[i], 1) << what;
            ASSERT_NEAR(mine.v[i], theirs.v[i], 1) << what;
        }
    }
}

// A screen-like picture (gradients, sharp text-like edges, a saturated patch) beside swscale's
// conversion: luma within a level or two everywhere; chroma within two levels over the smooth
// gradient, and close on average over the whole picture (at sharp colour edges the two 2:1
// chroma filters differ by design).
TEST(Bt709Conversion, AScreenPictureMatchesSwscale) {
    constexpr int width = 320, height = 180;
    auto text = [](int x, int y) { return y > 40 && y < 140 && (y % 12) < 5 && ((x * 7 / 5 + y) % 6) < 3; };
    auto patch = [](int x, int y) { return x > 250 && y < 60; };
    const auto picture = paint(width, height, [&](int x, int y) {
        if (text(x, y)) return Rgb{20, 20, 30};
        if (patch(x, y)) return Rgb{200, 30, 40};
        return Rgb{static_cast<std::uint8_t>(x * 255 / (width - 1)), static_cast<std::uint8_t>(200 - y / 2),
                   static_cast<std::uint8_t>((x + y) * 255 / (width + height))};
    });
    const auto mine = ours(picture);
    const auto theirs = swscaleConversion(picture);
    struct Figures {
        int worstSmooth = 0;
        double mean = 0;
    };
    // `scale` is 1 for luma, 2 for chroma; a sample is smooth when its 4×4 neighbourhood in the
    // picture holds neither text nor the patch.
    auto compare = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int scale) {
        Figures f;
        const int w = width / scale;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const int d = std::abs(int(a[i]) - int(b[i]));
            f.mean += d;
            const int x = int(i) % w * scale, y = int(i) / w * scale;
            bool smooth = true;
            for (int dy = -2; dy <= 3 && smooth; ++dy)
                for (int dx = -2; dx <= 3 && smooth; ++dx)
                    smooth = !text(x + dx, y + dy) && !patch(x + dx, y + dy);
            if (smooth) f.worstSmooth = std::max(f.worstSmooth, d);
        }
        f.mean /= double(a.size());
        return f;
    };
    const auto y = compare(mine.y, theirs.y, 1);
    const auto u = compare(mine.u, theirs.u, 2);
    const auto v = compare(mine.v, theirs.v, 2);
    EXPECT_LE(y.worstSmooth, 1);
    EXPECT_LE(y.mean, 0.6);
    EXPECT_LE(u.worstSmooth, 2);
    EXPECT_LE(v.worstSmooth, 2);
    EXPECT_LE(u.mean, 1.0);
    EXPECT_LE(v.mean, 1.0);
    // Luma has no filter to differ by: even at the sharpest edges it stays within two levels.
    int worstY = 0;
    for (std::size_t i = 0; i < mine.y.size(); ++i) worstY = std::max(worstY, std::abs(int(mine.y[i]) - int(theirs.y[i])));
    EXPECT_LE(worstY, 2);
}

// Bands of rows converted separately (as on several threads) give the same bytes as one call.
TEST(Bt709Conversion, BandsOfRowsGiveTheSamePicture) {
    const auto picture = paint(98, 62, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x * 37 + y), static_cast<std::uint8_t>(y * 11 ^ x),
                   static_cast<std::uint8_t>(x * y)};
    });
    const auto whole = ours(picture);
    Planes banded(picture.width, picture.height);
    for (int first : {40, 0, 18, 60}) {
        const int end = first == 60 ? 62 : first == 40 ? 60 : first == 0 ? 18 : 40;
        convertBgrxToI420Bt709(picture.image(), banded.view(), first, end);
    }
    EXPECT_EQ(banded.y, whole.y);
    EXPECT_EQ(banded.u, whole.u);
    EXPECT_EQ(banded.v, whole.v);
}

// The converter with helper threads gives the bytes of a single call, picture after picture,
// also for pictures with fewer row pairs than bands.
TEST(Bt709Conversion, HelperThreadsGiveTheSamePictureEachTime) {
    ParallelBt709Conversion parallel(3);
    ParallelBt709Conversion alone(0);
    for (const auto& [width, height] : {std::pair{98, 62}, std::pair{2, 2}, std::pair{6, 4}, std::pair{640, 362}}) {
        for (int shift = 0; shift < 3; ++shift) {
            const auto picture = paint(width, height, [&](int x, int y) {
                return Rgb{static_cast<std::uint8_t>(x * 37 + y + shift), static_cast<std::uint8_t>(y * 11 ^ x),
                           static_cast<std::uint8_t>(x * y - shift)};
            });
            const auto whole = ours(picture);
            Planes threaded(width, height);
            parallel.convert(picture.image(), threaded.view());
            EXPECT_EQ(threaded.y, whole.y) << width << "x" << height;
            EXPECT_EQ(threaded.u, whole.u) << width << "x" << height;
            EXPECT_EQ(threaded.v, whole.v) << width << "x" << height;
            Planes single(width, height);
            alone.convert(picture.image(), single.view());
            EXPECT_EQ(single.y, whole.y);
        }
    }
}

}  // namespace
}  // namespace brindlecue
