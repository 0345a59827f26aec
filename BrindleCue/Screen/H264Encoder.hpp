#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "BrindleCue/Screen/BgrxScaler.hpp"
#include "BrindleCue/Screen/Bt709Conversion.hpp"
#include "BrindleCue/Screen/ScreenGrabber.hpp"
#include "BrindleCue/Screen/VideoEncoder.hpp"
#include "TetherKit/Support/Bytes.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tetherkit {
struct CodecFunctions;
}

namespace brindlecue {

/// The screen's H.264 encoder (libavcodec with libx264): Main profile, no frame reordering, no
/// lookahead, each picture in gives one access unit out at once, in the Annex-B form the phone
/// reads (parameter sets before every key frame). Pictures of any size are scaled to the
/// encoder's size on the way in and converted to BT.709 video range. One thread at a time.
class H264Encoder final : public VideoEncoder {
public:
    struct Settings {
        int width = 0;   // even
        int height = 0;  // even
        double rate = 30;
        std::int64_t bitRate = 600'000;
        /// A key frame at least this often, in milliseconds of presentation time.
        std::int64_t keyIntervalMs = 2000;
    };

    using Encoded = VideoEncoder::Encoded;

    /// None when the encoder cannot be opened (also when the codec library cannot be loaded,
    /// which happens on the first call); `error` says why.
    static std::unique_ptr<H264Encoder> create(const Settings& settings, std::string& error);
    ~H264Encoder() override;
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    /// Encodes one picture at `ptsMs` (milliseconds, increasing). `forceKey` asks for a key frame.
    std::optional<Encoded> encode(const BgrxImage& picture, std::int64_t ptsMs, bool forceKey) override;

    int width() const override { return settings_.width; }
    int height() const override { return settings_.height; }
    const tetherkit::Bytes& sequenceParameterSet() const { return sps_; }
    const tetherkit::Bytes& pictureParameterSet() const { return pps_; }

private:
    H264Encoder(const Settings& settings, const tetherkit::CodecFunctions& av) : settings_(settings), av_(av) {}

    Settings settings_;
    const tetherkit::CodecFunctions& av_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    BgrxScaler scaler_;
    ParallelBt709Conversion converter_{ParallelBt709Conversion::defaultHelpers()};
    tetherkit::Bytes sps_;
    tetherkit::Bytes pps_;
    std::optional<std::int64_t> lastKeyPts_;
};

}  // namespace brindlecue
