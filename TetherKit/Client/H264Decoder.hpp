#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/DedicatedThread.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tetherkit {

struct CodecFunctions;

/// One decoded picture: 4 bytes per pixel in the order blue, green, red, alpha (opaque). The
/// bytes are valid only during the completion that receives them.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::span<const std::uint8_t> bgra;
};

/// The phone's decoder of the screen video: takes each `videoFrame`'s access unit (Annex-B, 3- or
/// 4-byte start codes), keeps the newest parameter sets, decodes the slices with libavcodec on
/// the serial queue "pocketsteer.decode" (a thread of its own) and hands out pictures. Only the
/// newest submitted access unit's picture is handed out; older ones are decoded (they are
/// references) but dropped. A changed sequence or picture parameter set rebuilds the decoder at
/// the next slice; nothing decodes before the first parameter sets. Failures are silent.
class H264Decoder {
public:
    using Completion = std::function<void(const DecodedPicture&)>;

    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    /// Queues one access unit; returns at once. `completion` runs on the decoder's queue at most
    /// once, and only when this access unit's picture is still the newest one. It must not
    /// destroy the decoder.
    void decode(Bytes data, Completion completion);

    /// Queued after the pending access units: drops the decoder and the parameter sets.
    void reset();

    /// The NAL units behind 3- or 4-byte start codes, in order; empty units included.
    static std::vector<ByteView> splitNALUnits(ByteView data);

    const SerialQueue& queue() const { return queue_; }

private:
    void process(const Bytes& data, std::int64_t sequence, const Completion& completion);
    bool makeSession();
    void dropSession();
    void decodeFrame(const Bytes& lengthPrefixed, std::int64_t sequence, const Completion& completion);
    bool isStale(std::int64_t sequence);

    const CodecFunctions* av_;  // none when the codec library cannot be loaded
    // Touched only on the queue.
    AVCodecContext* session_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* converter_ = nullptr;
    std::vector<std::uint8_t> pixels_;
    Bytes sps_;
    Bytes pps_;

    std::mutex seqLock_;
    std::int64_t newest_ = 0;
    std::int64_t submitted_ = 0;

    std::unique_ptr<DedicatedThread> thread_;
    const SerialQueue& queue_;  // owned by the thread
};

}  // namespace tetherkit
