#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "TetherKit/Protocol/TextEnumeration.hpp"
#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// The phone's request for pictures of the screen or of the camera.
struct ScreenRequest {
    /// One picture, start a stream, or stop the stream.
    enum class Mode { once, start, stop };

    Mode mode{};
    /// The largest width of a picture, in pixels.
    std::int64_t maxWidth{};
    /// JPEG compression quality, 0 to 1.
    double quality{};
    /// Pictures per second of a stream.
    double fps{};
    /// "h264" asks the screen streamer for H.264 video; absent or any other text gives JPEG frames.
    std::optional<std::string> codec;

    static constexpr auto fields() {
        return std::tuple{wire::field("mode", &ScreenRequest::mode), wire::field("maxWidth", &ScreenRequest::maxWidth),
                          wire::field("quality", &ScreenRequest::quality), wire::field("fps", &ScreenRequest::fps),
                          wire::field("codec", &ScreenRequest::codec)};
    }
    friend bool operator==(const ScreenRequest& a, const ScreenRequest& b) { return wire::equal(a, b); }
};

template <>
struct RawValues<ScreenRequest::Mode> {
    static constexpr std::array<std::string_view, 3> texts{"once", "start", "stop"};
    static constexpr bool enumerable = false;
};

}  // namespace tetherkit
