// H.264 at 1080p: capture plus conversion plus encoding through the application's encoder,
// beside bare x264 (libavcodec, the same settings) on the same picture already converted (the
// anchor). Frames per second in the "fps" counter. Figures only.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

#include "BrindleCue/Screen/Bt709Conversion.hpp"
#include "BrindleCue/Screen/H264Encoder.hpp"
#include "BrindleCue/Screen/StreamConfiguration.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "Support/XvfbServer.hpp"

namespace {

// Gives a BGRX picture, four bytes per pixel in the order blue, green, red, with the fourth byte
// left at the vector's zero. `shift` moves the text pattern and the blue ramp sideways; the
// callers here pass 0, so the screen and the in-memory tests show the same picture.
std::vector<std::uint8_t> picture(int width, int height, int shift) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            // Text-like stripes fill the first 20 rows of each 48 between rows 201 and 899. At y =
            // 240 (240 % 48 = 0), x = 0 gives 240 % 6 = 0 and is dark, while x = 3 gives (21 / 5 +
            // 240) % 6 = 4 and stays background.
            const bool text = y > 200 && y < 900 && (y % 48) < 20 && (((x + shift) * 7 / 5 + y) % 6 < 3);
            // The remainders keep the ramps inside a byte: blue runs from 200 to 249 here, and red
            // from 180 to 249 below.
            p[0] = text ? 30 : static_cast<std::uint8_t>(200 + (x + shift) % 50);
            p[1] = text ? 30 : 230;
            p[2] = text ? 30 : static_cast<std::uint8_t>(180 + y % 70);
        }
    return px;
}

// The server member is initialised before the constructor body runs, so painting can use it at
// once. Without a running server nothing is painted, and each benchmark that needs the screen
// checks running() itself.
struct Screen {
    testsupport::XvfbServer server{1920, 1080};
    Screen() {
        if (!server.running()) return;
        testsupport::RootPainter painter(server.display());
        painter.put(picture(1920, 1080, 0), 1920, 1080);
    }
};

// Built on the first call and then shared, so a run filtered down to the in-memory benchmarks
// starts no X server.
Screen& screen() {
    static Screen s;
    return s;
}

// Frames per second, for both the encoder settings and the bit rate. The loops step their
// timestamps by 33, the whole milliseconds of 1000 / 30.
constexpr double rate = 30;

void CaptureConvertEncode(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    // 16:9 in integers: 1920 gives 1080 and 1280 gives 720. Both sides must stay even for 4:2:0
    // chroma, so check this before adding another width.
    const int height = width * 9 / 16;
    if (!screen().server.running()) return state.SkipWithError("no Xvfb");
    brindlecue::XcbScreenGrabber grabber(screen().server.display());
    std::string error;
    auto encoder = brindlecue::H264Encoder::create({width, height, rate, brindlecue::videoBitRate(width, height, rate), 2000}, error);
    if (!encoder) return state.SkipWithError(error.c_str());
    std::int64_t pts = 0;
    std::size_t keyBytes = 0;
    for (auto _ : state) {
        const auto image = grabber.grab({0, 0, 1920, 1080}, error);
        if (!image) return state.SkipWithError(error.c_str());
        const auto out = encoder->encode(*image, pts += 33, false);
        // encode may return nothing for a picture. This keeps the size of the latest key frame,
        // and stays 0 if none came out.
        if (out && out->keyframe) keyBytes = out->annexB.size();
    }
    // kIsRate divides the count by the elapsed time: 60 iterations in half a second show as 120
    // fps.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["key_bytes"] = static_cast<double>(keyBytes);
}

// The same without the capture: the application's encoder fed the picture from memory.
void ConvertEncode(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    std::string error;
    auto encoder = brindlecue::H264Encoder::create({width, height, rate, brindlecue::videoBitRate(width, height, rate), 2000}, error);
    if (!encoder) return state.SkipWithError(error.c_str());
    const auto source = picture(1920, 1080, 0);
    std::int64_t pts = 0;
    // The picture stays 1920 × 1080 whatever the encoder's width, with rows of 1920 * 4 = 7680
    // bytes. The encoder gets a bare pointer into `source`, so `source` has to live through the
    // loop.
    for (auto _ : state) benchmark::DoNotOptimize(encoder->encode({source.data(), 1920, 1080, 1920 * 4}, pts += 33, false));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The still-screen pass of the stream: grab and compare with the previous picture.
void GrabAndCompare(benchmark::State& state) {
    if (!screen().server.running()) return state.SkipWithError("no Xvfb");
    brindlecue::XcbScreenGrabber grabber(screen().server.display());
    std::string error;
    std::vector<std::uint8_t> last(1920 * 1080 * 4);
    for (auto _ : state) {
        const auto image = grabber.grab({0, 0, 1920, 1080}, error);
        if (!image) return state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(std::memcmp(last.data(), image->pixels, last.size()));
    }
}

// The anchor: libx264 through libavcodec with the encoder's settings, fed the same picture
// already converted to YUV 4:2:0.
void BareX264(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    const auto bitRate = brindlecue::videoBitRate(width, height, rate);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Timestamps count milliseconds, which is why pts grows by 33 per frame below.
    c->time_base = AVRational{1, 1000};
    c->framerate = av_d2q(rate, 1000);
    c->bit_rate = bitRate;
    // The peak is one and a half times the average, and the buffer below holds one second of that
    // peak: 8,000,000 bits per second would give 12,000,000 for both.
    c->rc_max_rate = bitRate + bitRate / 2;
    c->rc_buffer_size = static_cast<int>(c->rc_max_rate);
    // At 30 frames per second this is 60, so a key frame comes at least every two seconds.
    c->gop_size = static_cast<int>(std::ceil(2 * rate));
    // Without B-frames no picture waits for a later one, so packets leave in input order.
    c->max_b_frames = 0;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These private options take effect when the codec is opened, so they must be set before
    // avcodec_open2. "cabac=1" turns back on the entropy coding that the ultrafast preset switches
    // off; the main profile allows it.
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "main", 0);
    av_opt_set(c->priv_data, "x264-params", "cabac=1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) return state.SkipWithError("no x264");
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // Needs format, width and height set first, since the plane sizes come from them. An alignment
    // of 0 lets libavutil choose.
    av_frame_get_buffer(frame, 0);
    const auto source = picture(1920, 1080, 0);
    // Scaling and conversion run once, before the loop, so only the encoding is timed.
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    const std::uint8_t* planes[] = {source.data()};
    const int strides[] = {1920 * 4};
    sws_scale(sws, planes, strides, 0, 1080, frame->data, frame->linesize);
    AVPacket* packet = av_packet_alloc();
    std::int64_t pts = 0;
    for (auto _ : state) {
        // The encoder may still hold a reference to the frame's buffers; in that case this gives
        // the frame its own copy before it is used again.
        av_frame_make_writable(frame);
        frame->pts = pts += 33;
        // All ready packets are taken out after each frame; left inside, they would in time make
        // the encoder refuse new input.
        avcodec_send_frame(c, frame);
        while (avcodec_receive_packet(c, packet) == 0) av_packet_unref(packet);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    av_packet_free(&packet);
    sws_freeContext(sws);
    av_frame_free(&frame);
    avcodec_free_context(&c);
}

// The colour conversion alone at 1080p: swscale as the encoder used it before, beside the
// application's own conversion (one thread).
void ConvertSwscale(benchmark::State& state) {
    const auto source = picture(1920, 1080, 0);
    // Each chroma plane has half the width and half the height: 518,400 bytes against 2,073,600 of
    // luma.
    std::vector<std::uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_BGR0, 1920, 1080, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    // BT.709 coefficients on both sides, full range in (1) and limited range out (0). Brightness
    // stays at 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and saturation. Without
    // this call swscale would use its default matrix, and the two conversions would do different
    // sums.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    const std::uint8_t* planes[] = {source.data()};
    const int strides[] = {1920 * 4};
    std::uint8_t* out[] = {y.data(), u.data(), v.data()};
    const int outStrides[] = {1920, 960, 960};
    for (auto _ : state) sws_scale(sws, planes, strides, 0, 1080, out, outStrides);
    sws_freeContext(sws);
}

// Uses the same source and plane sizes as ConvertSwscale, so the two times compare directly.
// Change the sizes in both or in neither.
void ConvertOwn(benchmark::State& state) {
    const auto source = picture(1920, 1080, 0);
    std::vector<std::uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
    const brindlecue::I420Planes planes{y.data(), 1920, u.data(), 960, v.data(), 960};
    for (auto _ : state) {
        brindlecue::convertBgrxToI420Bt709({source.data(), 1920, 1080, 1920 * 4}, planes, 0, 1080);
        benchmark::DoNotOptimize(y.data());
    }
}

BENCHMARK(ConvertSwscale)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertOwn)->Unit(benchmark::kMillisecond);
// Arg is the output width that the benchmark reads with range(0). Wall time matters for the
// encoders, because libx264 can work on threads of its own, whose CPU time the benchmark thread's
// clock does not see.
BENCHMARK(BareX264)->Arg(1920)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CaptureConvertEncode)->Arg(1920)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertEncode)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GrabAndCompare)->Unit(benchmark::kMillisecond);

}  // namespace
