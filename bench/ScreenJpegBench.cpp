// JPEG pictures of a slide-like 1920 × 1080 screen on a private Xvfb: capture plus encode through
// the application's one capture path, beside a bare TurboJPEG encode of the same pixels in memory
// (the anchor). Figures only.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <memory>

#include "BrindleCue/Screen/ScreenCapture.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "Support/XvfbServer.hpp"

namespace {

// Flat areas, a few bars and some text-like stripes, as a slide has.
std::vector<std::uint8_t> slide(int width, int height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool title = y > 80 && y < 180 && x > 120 && x < 1500 && ((x / 7 + y / 9) % 3 == 0);
            const bool body = y > 300 && y < 900 && x > 160 && x < 1700 && (y % 60) < 24 && ((x * 13 / 11 + y) % 5 < 3);
            const bool bar = x > 1500 && x < 1800 && y > 600 && y < 600 + (x - 1500);
            p[0] = title ? 40 : body ? 30 : bar ? 200 : 250;
            p[1] = title ? 40 : body ? 30 : bar ? 120 : 245;
            p[2] = title ? 160 : body ? 30 : bar ? 30 : 240;
        }
    return px;
}

struct Screen {
    testsupport::XvfbServer server{1920, 1080};
    std::vector<std::uint8_t> pixels = slide(1920, 1080);
    Screen() {
        if (!server.running()) return;
        testsupport::RootPainter painter(server.display());
        painter.put(pixels, 1920, 1080);
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

void CaptureAndEncodeFullSize(benchmark::State& state) {
    if (!screen().server.running()) return state.SkipWithError("no Xvfb");
    brindlecue::ScreenCapture capture(std::make_unique<brindlecue::XcbScreenGrabber>(screen().server.display()));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto frame = capture.captureFrame(1920, 0.6);
        if (!frame) return state.SkipWithError("capture failed");
        bytes = frame->jpeg.size();
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

void CaptureScaleAndEncode1280(benchmark::State& state) {
    if (!screen().server.running()) return state.SkipWithError("no Xvfb");
    brindlecue::ScreenCapture capture(std::make_unique<brindlecue::XcbScreenGrabber>(screen().server.display()));
    for (auto _ : state) benchmark::DoNotOptimize(capture.captureFrame(1280, 0.6));
}

// The anchor: TurboJPEG alone on the same pixels, already in memory, buffer kept.
void BareTurboJpegFullSize(benchmark::State& state) {
    tjhandle h = tjInitCompress();
    unsigned long capacity = tjBufSize(1920, 1080, TJSAMP_420);
    unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
    for (auto _ : state) {
        unsigned long size = capacity;
        tjCompress2(h, screen().pixels.data(), 1920, 1920 * 4, 1080, TJPF_BGRX, &buffer, &size, TJSAMP_420, 60,
                    TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(size);
    }
    tjFree(buffer);
    tjDestroy(h);
}

// Keeps the reuse honest: a fresh grabber, scaler and encoder for every picture.
void CaptureAndEncodeFreshBuffers(benchmark::State& state) {
    if (!screen().server.running()) return state.SkipWithError("no Xvfb");
    for (auto _ : state) {
        brindlecue::ScreenCapture capture(std::make_unique<brindlecue::XcbScreenGrabber>(screen().server.display()));
        benchmark::DoNotOptimize(capture.captureFrame(1920, 0.6));
    }
}

BENCHMARK(BareTurboJpegFullSize)->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureAndEncodeFullSize)->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureScaleAndEncode1280)->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureAndEncodeFreshBuffers)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
