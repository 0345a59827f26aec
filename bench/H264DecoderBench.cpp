// Decoding a 1080p screen stream: the phone's decoder (queue, parameter sets, conversion to BGRA)
// beside bare libavcodec on the same access units, with and without the conversion. Figures only.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

#include "BrindleCue/Screen/H264Encoder.hpp"
#include "BrindleCue/Screen/StreamConfiguration.hpp"
#include "TetherKit/Client/H264Decoder.hpp"
#include "TetherKit/Support/QueueDrain.hpp"

namespace {

// Encodes one synthetic moving picture a single time, on first use, and shares the resulting
// access units with both decoding runs. Each run feeds the units in order, one per iteration, and
// starts over at the first after the last. One run drives libavcodec on the calling thread and the
// other goes through the decoder's queue, so both are measured in real time and report units per
// second.
const std::vector<tetherkit::Bytes>& stream() {
    static const std::vector<tetherkit::Bytes> units = [] {
        std::vector<tetherkit::Bytes> out;
        std::string error;
        auto encoder = brindlecue::H264Encoder::create({1920, 1080, 30, brindlecue::videoBitRate(1920, 1080, 30), 2000}, error);
        std::vector<std::uint8_t> px(1920 * 1080 * 4);
        for (int i = 0; i < 60 && encoder; ++i) {
            for (int y = 0; y < 1080; ++y)
                for (int x = 0; x < 1920; ++x) {
                    auto* p = &px[(static_cast<std::size_t>(y) * 1920 + x) * 4];
                    p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + i * 8) * 0.05));
                    p[1] = static_cast<std::uint8_t>((x + y + i * 4) & 0xff);
                    // Squares of 24 pixels that slide 8 pixels a frame: at x = 0, y = 0 the value
                    // is 40 for frames 0 to 2, then 220 from frame 3, where 24 / 24 gives 1.
                    p[2] = static_cast<std::uint8_t>(((x + i * 8) / 24 + y / 24) % 2 ? 220 : 40);
                }
            if (auto e = encoder->encode({px.data(), 1920, 1080, 1920 * 4}, i * 33, false)) out.push_back(e->annexB);
        }
        return out;
    }();
    return units;
}

void OurDecoder(benchmark::State& state) {
    const auto& units = stream();
    tetherkit::H264Decoder decoder;
    std::size_t i = 0;
    for (auto _ : state) {
        decoder.decode(units[i++ % units.size()], [](const tetherkit::DecodedPicture& p) { benchmark::DoNotOptimize(p.bgra.data()); });
        // Draining belongs inside the timed loop; without it an iteration could end with the unit
        // still waiting in the queue.
        tetherkit::drain(decoder.queue());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BareLibavcodec(benchmark::State& state) {
    const bool convert = state.range(0) != 0;
    const auto& units = stream();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A single thread avoids frame threading, which would hold pictures back and spread the work
    // over several cores.
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> bgra(1920 * 1080 * 4);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& unit = units[i++ % units.size()];
        // This allocates the padding that the decoder may read past the end of the data, which the
        // unit's own vector does not provide.
        av_new_packet(packet, static_cast<int>(unit.size()));
        std::memcpy(packet->data, unit.data(), unit.size());
        avcodec_send_packet(c, packet);
        // The decoder holds its own reference to the packet's data, so this one can be dropped at
        // once.
        av_packet_unref(packet);
        while (avcodec_receive_frame(c, frame) == 0) {
            if (convert) {
                // The same context comes back while size and format stay unchanged, so its set-up
                // is paid for on the first picture only.
                sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                std::uint8_t* dst[] = {bgra.data()};
                const int dstStride[] = {frame->width * 4};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            }
            av_frame_unref(frame);
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
}

BENCHMARK(BareLibavcodec)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OurDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
