#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "BrindleCue/Screen/ScreenGrabber.hpp"
#include "Support/FakeConnection.hpp"
#include "TetherKit/Client/H264Decoder.hpp"
#include "TetherKit/Link/Reply.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/QueueDrain.hpp"

namespace screentest {

/// Flat 32-pixel blocks in a few colours: survives JPEG within a few levels inside each block.
inline std::vector<std::uint8_t> blockPattern(int width, int height, int seed = 0) {
    static const std::uint8_t colours[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255},
                                              {0, 0, 0},   {40, 120, 200}, {200, 80, 20}, {128, 128, 128}};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& c = colours[(x / 32 + 3 * (y / 32) + seed) % 8];
            auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 0;
        }
    return pixels;
}

/// A smooth texture with fine detail that moves with `shift`: a hard case for a video encoder.
inline std::vector<std::uint8_t> texturePattern(int width, int height, int shift) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int u = x + shift;
            auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(u * 0.05) * std::cos(y * 0.03));
            p[1] = static_cast<std::uint8_t>((u * 3 + y * 2) & 0xff);
            p[2] = static_cast<std::uint8_t>(((u / 16 + y / 16) % 2) ? 220 : 40);
            p[3] = 0;
        }
    return pixels;
}

/// Decodes a JPEG to 4-byte pixels (blue, green, red, x).
inline std::optional<std::vector<std::uint8_t>> decodeJpeg(const tetherkit::Bytes& jpeg, int& width, int& height) {
    tjhandle h = tjInitDecompress();
    int subsampling = 0;
    int colourspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(h, data, jpeg.size(), &width, &height, &subsampling, &colourspace) != 0) {
        tjDestroy(h);
        return std::nullopt;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    const int rc = tjDecompress2(h, data, jpeg.size(), pixels.data(), width, width * 4, height, TJPF_BGRX, 0);
    tjDestroy(h);
    if (rc != 0) return std::nullopt;
    return pixels;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

/// Decodes one access unit with the phone's decoder and waits for its queue, so the answer is
/// complete.
inline std::optional<Decoded> decodeOne(tetherkit::H264Decoder& decoder, const tetherkit::Bytes& unit) {
    std::optional<Decoded> out;
    decoder.decode(unit, [&](const tetherkit::DecodedPicture& p) {
        out = Decoded{p.width, p.height, std::vector<std::uint8_t>(p.bgra.begin(), p.bgra.end())};
    });
    tetherkit::drain(decoder.queue());
    return out;
}

/// Mean absolute difference per colour channel of two pictures of the same size.
inline double meanError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) sum += std::abs(int(a[i + c]) - int(b[i + c]));
    return n ? sum / n : 1e9;
}

inline double luma(const std::uint8_t* bgr) { return 0.2126 * bgr[2] + 0.7152 * bgr[1] + 0.0722 * bgr[0]; }

/// Peak signal-to-noise ratio of the luma of two 4-byte pictures, in dB.
inline double lumaPsnr(const std::uint8_t* a, int strideA, const std::uint8_t* b, int strideB, int width, int height) {
    double se = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = luma(a + y * strideA + x * 4) - luma(b + y * strideB + x * 4);
            se += d * d;
        }
    const double mse = se / (static_cast<double>(width) * height);
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

/// One phone's connection that collects the messages sent through its replies and lets a test
/// wait for them.
class Inbox {
public:
    /// A reply to this inbox's connection; `pending`, when given, answers its pending bytes
    /// from now on.
    tetherkit::Reply reply(std::function<std::size_t()> pending = {}) {
        if (pending) connection_->setPendingSource(std::move(pending));
        return connection_->reply();
    }

    /// Waits until `count` messages of type T arrived (bounded so a broken build cannot hang).
    template <class T>
    std::vector<T> waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return collect<T>(connection_->waitUntil([&](const auto& messages) { return collect<T>(messages).size() >= count; },
                                                 limit));
    }

    template <class T>
    std::vector<T> all() {
        return collect<T>(connection_->messages());
    }

private:
    template <class T>
    static std::vector<T> collect(const std::vector<tetherkit::TetherMessage>& messages) {
        std::vector<T> out;
        for (const auto& m : messages)
            if (const auto* p = m.getIf<T>()) out.push_back(*p);
        return out;
    }

    std::shared_ptr<testsupport::FakeConnection> connection_ = testsupport::FakeConnection::make();
};

/// A screen of one monitor whose pictures the test sets; each grab returns the requested rectangle
/// of the current one, and a rectangle outside the screen is refused as X refuses it.
class FakeGrabber final : public brindlecue::ScreenGrabber {
public:
    struct Screen {
        std::mutex mutex;
        int width = 640;
        int height = 360;
        std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(640 * 360 * 4, 0);
        std::deque<std::vector<std::uint8_t>> script;  // taken one per grab before `pixels`
        bool allowed = true;
        bool hasMonitor = true;  // false: the screen shows no monitor at all
        int failGrabs = 0;       // so many grabs fail from now on
        int grabs = 0;
    };

    explicit FakeGrabber(std::shared_ptr<Screen> screen) : screen_(std::move(screen)) {}

    std::vector<brindlecue::Monitor> monitors() override {
        std::scoped_lock lock(screen_->mutex);
        if (!screen_->hasMonitor) return {};
        return {{7, {0, 0, screen_->width, screen_->height}, true, "fake"}};
    }
    std::optional<brindlecue::PointerPosition> pointer() override { return brindlecue::PointerPosition{10, 10}; }
    std::optional<brindlecue::BgrxImage> grab(const brindlecue::PixelRect& rect, std::string& error) override {
        std::scoped_lock lock(screen_->mutex);
        if (!screen_->allowed) {
            error = "refused";
            return std::nullopt;
        }
        if (screen_->failGrabs > 0) {
            --screen_->failGrabs;
            error = "lost";
            return std::nullopt;
        }
        if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.x + rect.width > screen_->width ||
            rect.y + rect.height > screen_->height) {
            error = "BadMatch";
            return std::nullopt;
        }
        ++screen_->grabs;
        if (!screen_->script.empty()) {
            screen_->pixels = std::move(screen_->script.front());
            screen_->script.pop_front();
        }
        copy_.resize(static_cast<std::size_t>(rect.width) * rect.height * 4);
        for (int y = 0; y < rect.height; ++y) {
            const auto* row = &screen_->pixels[(static_cast<std::size_t>(rect.y + y) * screen_->width + rect.x) * 4];
            std::copy(row, row + rect.width * 4, &copy_[static_cast<std::size_t>(y) * rect.width * 4]);
        }
        return brindlecue::BgrxImage{copy_.data(), rect.width, rect.height, rect.width * 4};
    }
    bool canCapture() override {
        std::scoped_lock lock(screen_->mutex);
        return screen_->allowed;
    }

private:
    std::shared_ptr<Screen> screen_;
    std::vector<std::uint8_t> copy_;
};

}  // namespace screentest
