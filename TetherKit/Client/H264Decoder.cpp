/*
 * Turns H.264 access units into BGRA pictures. `decode` numbers each unit on the caller's thread
 * and queues it; on the queue, `process` splits it, stores its parameter sets and gathers its
 * slices, `makeSession` opens a decoder from the stored sets when none is open, and `decodeFrame`
 * decodes, converts and calls the completion. Codec state needs no lock because queued work runs
 * one item at a time; the sequence counters are shared with callers, so `seqLock_` guards them.
 */
#include "TetherKit/Client/H264Decoder.hpp"

#include <algorithm>
#include <cstring>

#include "TetherKit/Support/Codecs.hpp"

namespace tetherkit {

// The initializers rely on the declaration order in the header: `av_` is set before the frame and
// packet that are allocated through it, and `thread_` before the queue reference taken from it.
// Without the codec library both pointers stay null.
H264Decoder::H264Decoder()
    : av_(codecs()),
      frame_(av_ ? av_->av_frame_alloc() : nullptr),
      packet_(av_ ? av_->av_packet_alloc() : nullptr),
      thread_(std::make_unique<DedicatedThread>("pocketsteer.decode")),
      queue_(thread_->queue()) {}

H264Decoder::~H264Decoder() {
    thread_.reset();  // the queue's work ends before the state it uses
    // Can run before the `av_` check, because a session exists only if the library was loaded.
    dropSession();
    if (!av_) return;
    av_->sws_freeContext(converter_);
    av_->av_packet_free(&packet_);
    av_->av_frame_free(&frame_);
}

void H264Decoder::decode(Bytes data, Completion completion) {
    std::int64_t sequence;
    {
        std::scoped_lock lock(seqLock_);
        // The third call gets 3 and makes 3 the newest, so units 1 and 2 are stale from then on,
        // even if they are still queued.
        sequence = ++submitted_;
        newest_ = submitted_;
    }
    queue_.async([this, data = std::move(data), sequence, completion = std::move(completion)] {
        process(data, sequence, completion);
    });
}

void H264Decoder::reset() {
    queue_.async([this] {
        dropSession();
        // With both sets empty, `makeSession` refuses every slice until a new SPS and PPS have
        // arrived.
        sps_.clear();
        pps_.clear();
    });
}

// Records where each start code begins and ends, then cuts the units between them. For 00 00 01 67
// 42 00 00 00 01 68 the codes are (0, 3) and (5, 9), giving the units 67 42 and 68. Bytes before
// the first start code belong to no unit. The views point into `data`, which must outlive them.
std::vector<ByteView> H264Decoder::splitNALUnits(ByteView data) {
    std::vector<ByteView> units;
    const std::size_t n = data.size();
    auto at = [&](std::size_t i) { return std::to_integer<std::uint8_t>(data[i]); };
    std::vector<std::pair<std::size_t, std::size_t>> codes;  // (start code position, unit begin)
    std::size_t i = 0;
    while (i + 3 <= n) {
        if (at(i) != 0 || at(i + 1) != 0) {
            ++i;
        } else if (at(i + 2) == 1) {
            codes.emplace_back(i, i + 3);
            i += 3;
        } else if (at(i + 2) == 0 && i + 4 <= n && at(i + 3) == 1) {
            codes.emplace_back(i, i + 4);
            i += 4;
        } else {
            ++i;
        }
    }
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::size_t begin = codes[k].second;
        // A unit ends where the next start code begins, the last one at the end of the data. Two
        // start codes in a row give an empty unit.
        const std::size_t end = k + 1 < codes.size() ? codes[k + 1].first : n;
        units.push_back(data.subspan(begin, end - begin));
    }
    return units;
}

void H264Decoder::process(const Bytes& data, std::int64_t sequence, const Completion& completion) {
    Bytes out;
    for (auto unit : splitNALUnits(data)) {
        if (unit.empty()) continue;
        // The low five bits of the first byte are the NAL unit type: 0x67 gives 7 (SPS), 0x68
        // gives 8 (PPS), 0x65 gives 5 (IDR slice). Types other than 1, 5, 7 and 8 are ignored.
        const int type = std::to_integer<int>(unit[0]) & 0x1f;
        if (type == 1 || type == 5) {
            const auto length = static_cast<std::uint32_t>(unit.size());
            // Big-endian length in place of the start code, as the avcC record announces: a 5-byte
            // slice is preceded by 00 00 00 05.
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::byte>((length >> shift) & 0xff));
            append(out, unit);
        } else if (type == 7 || type == 8) {
            Bytes& kept = type == 7 ? sps_ : pps_;
            // Repeated identical sets keep the session; rebuilding it would lose the reference
            // pictures.
            if (kept.size() != unit.size() || !std::equal(unit.begin(), unit.end(), kept.begin())) {
                kept.assign(unit.begin(), unit.end());
                dropSession();
            }
        }
    }
    // An access unit with parameter sets alone only updates the stored ones.
    if (out.empty()) return;
    if (makeSession()) decodeFrame(out, sequence, completion);
}

void H264Decoder::dropSession() {
    if (session_) av_->avcodec_free_context(&session_);
}

bool H264Decoder::makeSession() {
    if (session_) return true;
    if (!av_) return false;  // the codec library could not be loaded: nothing decodes
    // The record reads SPS bytes 1 to 3 and stores each length in 16 bits, hence both limits. A
    // 300-byte set is written as 01 2c.
    if (sps_.size() < 4 || pps_.empty() || sps_.size() > 0xffff || pps_.size() > 0xffff) return false;
    const AVCodec* codec = av_->avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    // An avcC record: version 1, profile, compatibility, level, 4-byte lengths, one SPS, one PPS.
    Bytes record{std::byte{1}, sps_[1], sps_[2], sps_[3], std::byte{0xff}, std::byte{0xe1}};
    auto putLength = [&](std::size_t size) {
        record.push_back(static_cast<std::byte>(size >> 8));
        record.push_back(static_cast<std::byte>(size & 0xff));
    };
    putLength(sps_.size());
    append(record, sps_);
    record.push_back(std::byte{1});
    putLength(pps_.size());
    append(record, pps_);

    AVCodecContext* context = av_->avcodec_alloc_context3(codec);
    if (!context) return false;
    // Allocated with libavutil, because the context owns the extradata and frees it with itself.
    // The zeroed padding is for bit readers that run past the end.
    context->extradata = static_cast<std::uint8_t*>(av_->av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
        av_->avcodec_free_context(&context);
        return false;
    }
    std::memcpy(context->extradata, record.data(), record.size());
    context->extradata_size = static_cast<int>(record.size());
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = 1;  // frame threads would hold pictures back
    if (av_->avcodec_open2(context, codec, nullptr) < 0) {
        av_->avcodec_free_context(&context);
        return false;
    }
    // Stored only once open, so after a failure the next slice tries again.
    session_ = context;
    return true;
}

bool H264Decoder::isStale(std::int64_t sequence) {
    std::scoped_lock lock(seqLock_);
    return sequence != newest_;
}

void H264Decoder::decodeFrame(const Bytes& lengthPrefixed, std::int64_t sequence, const Completion& completion) {
    if (!session_ || !frame_ || !packet_) return;
    if (av_->av_new_packet(packet_, static_cast<int>(lengthPrefixed.size())) < 0) return;
    std::memcpy(packet_->data, lengthPrefixed.data(), lengthPrefixed.size());
    const int sent = av_->avcodec_send_packet(session_, packet_);
    // The decoder holds its own reference to the data, so the packet can be emptied for reuse at
    // once.
    av_->av_packet_unref(packet_);
    if (sent < 0) return;
    // Each receive empties the frame it is given, so a picture is moved aside before the next.
    bool got = false;
    AVFrame* received = av_->av_frame_alloc();
    if (!received) return;
    while (av_->avcodec_receive_frame(session_, received) == 0) {
        av_->av_frame_unref(frame_);
        av_->av_frame_move_ref(frame_, received);
        got = true;
    }
    av_->av_frame_free(&received);
    // Checked after decoding, so a stale unit still updates the decoder's references and only the
    // conversion is skipped.
    if (!got || isStale(sequence)) {
        av_->av_frame_unref(frame_);
        return;
    }

    const int width = frame_->width;
    const int height = frame_->height;
    if (width <= 0 || height <= 0) return;
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    // Reuses the converter while size and format stay the same, and replaces it otherwise.
    converter_ = av_->sws_getCachedContext(converter_, width, height, format, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr);
    if (!converter_) return;
    const int matrix = frame_->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const bool fullRange = frame_->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P;
    // Brightness 0, with contrast and saturation at 1.0 in 16.16 fixed point, leaves the picture's
    // levels unadjusted.
    av_->sws_setColorspaceDetails(converter_, av_->sws_getCoefficients(matrix), fullRange ? 1 : 0,
                             av_->sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const int stride = width * 4;
    // swscale's vector code may write a little past the last row: keep a margin.
    pixels_.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) + 64);
    std::uint8_t* destination[] = {pixels_.data()};
    const int destinationStride[] = {stride};
    if (av_->sws_scale(converter_, frame_->data, frame_->linesize, 0, height, destination, destinationStride) != height) {
        av_->av_frame_unref(frame_);
        return;
    }
    av_->av_frame_unref(frame_);
    completion(DecodedPicture{width, height, stride,
                              std::span<const std::uint8_t>(pixels_.data(), static_cast<std::size_t>(stride) * height)});
}

}  // namespace tetherkit
