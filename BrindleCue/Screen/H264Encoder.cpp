/*
 * Encodes BGRX pictures as H.264 with libx264, called through a table of FFmpeg functions.
 * Creation checks the size, configures and opens the codec and keeps its parameter sets; each
 * encode call then scales, converts and encodes one picture into an Annex B access unit. The
 * context, frame and packet are reused, so calls on one encoder must not overlap. Creation reports
 * failure as null with a reason, encoding as an empty result.
 */
#include "BrindleCue/Screen/H264Encoder.hpp"

#include <cmath>

#include "BrindleCue/Screen/AnnexB.hpp"
#include "BrindleCue/Screen/Bt709Conversion.hpp"
#include "TetherKit/Support/Codecs.hpp"

namespace brindlecue {
namespace {

std::string avError(const tetherkit::CodecFunctions& av, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

std::unique_ptr<H264Encoder> H264Encoder::create(const Settings& settings, std::string& error) {
    // 4:2:0 chroma planes have half the width and height, so both sides must be even: 1280 by 720
    // passes, 1281 by 720 does not.
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2) {
        error = "odd or empty picture size";
        return nullptr;
    }
    std::string loadError;
    const tetherkit::CodecFunctions* av = tetherkit::codecs(&loadError);
    if (!av) {
        error = "the H.264 codec library is unavailable: " + loadError;
        return nullptr;
    }
    const AVCodec* codec = av->avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "no H.264 encoder";
        return nullptr;
    }
    // From here on an early return destroys the encoder, and its destructor frees whatever was
    // allocated so far.
    std::unique_ptr<H264Encoder> encoder(new H264Encoder(settings, *av));
    AVCodecContext* c = av->avcodec_alloc_context3(codec);
    encoder->context_ = c;
    if (!c) {
        error = "out of memory";
        return nullptr;
    }
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is a millisecond, so ptsMs can be used as the timestamp unchanged.
    c->time_base = AVRational{1, 1000};
    c->framerate = av->av_d2q(settings.rate, 1000);
    c->bit_rate = settings.bitRate;
    // The peak is 1.5 times the average and the buffer holds one second of it: 4,000,000 gives
    // 6,000,000 for both. The buffer field is an int, hence the cap.
    c->rc_max_rate = settings.bitRate + settings.bitRate / 2;
    c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(c->rc_max_rate, INT32_MAX));
    // Two seconds of pictures, 60 at 30 a second. As this counts pictures, encode also requests
    // key frames by elapsed time.
    c->gop_size = static_cast<int>(std::ceil(2.0 * settings.rate));
    // B-frames would make a picture wait for later ones, but encode expects its packet at once.
    c->max_b_frames = 0;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These fields only describe the colours; the converter's output has to match them.
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    av->av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av->av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av->av_opt_set(c->priv_data, "profile", "main", 0);
    // ultrafast alone switches CABAC off and would signal Constrained Baseline.
    av->av_opt_set(c->priv_data, "x264-params", "cabac=1", 0);
    av->av_opt_set(c->priv_data, "forced-idr", "1", 0);
    if (int rc = av->avcodec_open2(c, codec, nullptr); rc < 0) {
        error = "cannot open the H.264 encoder: " + avError(*av, rc);
        return nullptr;
    }
    // With a global header the parameter sets live in the extradata: SPS, then PPS.
    for (auto unit : nalUnits({reinterpret_cast<const std::byte*>(c->extradata), static_cast<std::size_t>(c->extradata_size)})) {
        if (unit.empty()) continue;
        // The low five bits of the first byte give the unit type: 0x67 yields 7, an SPS, and 0x68
        // yields 8, a PPS. The first of each is kept.
        const int type = std::to_integer<int>(unit[0]) & 0x1f;
        if (type == 7 && encoder->sps_.empty()) encoder->sps_.assign(unit.begin(), unit.end());
        if (type == 8 && encoder->pps_.empty()) encoder->pps_.assign(unit.begin(), unit.end());
    }
    if (encoder->sps_.empty() || encoder->pps_.empty()) {
        error = "the H.264 encoder gave no parameter sets";
        return nullptr;
    }
    encoder->frame_ = av->av_frame_alloc();
    encoder->packet_ = av->av_packet_alloc();
    if (!encoder->frame_ || !encoder->packet_) {
        error = "out of memory";
        return nullptr;
    }
    encoder->frame_->format = AV_PIX_FMT_YUV420P;
    encoder->frame_->width = settings.width;
    encoder->frame_->height = settings.height;
    encoder->frame_->colorspace = AVCOL_SPC_BT709;
    encoder->frame_->color_range = AVCOL_RANGE_MPEG;
    // The buffer size follows from the format, width and height, so those are set first.
    if (int rc = av->av_frame_get_buffer(encoder->frame_, 0); rc < 0) {
        error = "cannot allocate a picture: " + avError(*av, rc);
        return nullptr;
    }
    return encoder;
}

// The free functions accept null pointers, so a partly built encoder can be destroyed too.
H264Encoder::~H264Encoder() {
    av_.av_packet_free(&packet_);
    av_.av_frame_free(&frame_);
    av_.avcodec_free_context(&context_);
}

std::optional<H264Encoder::Encoded> H264Encoder::encode(const BgrxImage& picture, std::int64_t ptsMs, bool forceKey) {
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0) return std::nullopt;
    // The codec may still hold a reference to the last picture's buffer; this then gives the frame
    // a buffer of its own before it is overwritten.
    if (av_.av_frame_make_writable(frame_) < 0) return std::nullopt;
    // Another size is scaled first (libyuv, bilinear); the colour conversion is our own.
    const auto sized = scaler_.scale(picture, settings_.width, settings_.height);
    if (!sized) return std::nullopt;
    converter_.convert(*sized, {frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                                frame_->data[2], frame_->linesize[2]});

    // A key frame is due on request, for the first picture, or once the interval has passed: with
    // 2000 ms and a key frame at 500, the picture at 2500 is the next.
    const bool key = forceKey || !lastKeyPts_ || ptsMs - *lastKeyPts_ >= settings_.keyIntervalMs;
    frame_->pts = ptsMs;
    // The frame is reused, so the type must be reset after a key frame; NONE leaves the choice to
    // the encoder.
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (av_.avcodec_send_frame(context_, frame_) < 0) return std::nullopt;
    // Relies on the low-delay settings to give a packet for the picture just sent; if none is
    // ready the result is empty.
    if (av_.avcodec_receive_packet(context_, packet_) < 0) return std::nullopt;
    Encoded out;
    out.keyframe = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    // Follows the packet's own flag, so key frames the encoder chose also restart the interval,
    // and a failed call leaves a due one due.
    if (out.keyframe) lastKeyPts_ = ptsMs;
    out.annexB = annexBAccessUnit({reinterpret_cast<const std::byte*>(packet_->data), static_cast<std::size_t>(packet_->size)},
                                  out.keyframe, sps_, pps_);
    av_.av_packet_unref(packet_);
    return out;
}

}  // namespace brindlecue
