// Encoding and decoding one message, as the secure channel does for every frame: the value to
// its JSON text and the JSON text to a value. `…Encode` and `…Decode` take the text codec
// (encodeMessageText, decodeMessageText); `…ThroughJsonValue` the reference road through a
// json::Json (encodeMessage then dump, parse then decodeMessage). Each picture figure stands
// beside its anchors in the same run: copying the same text with memcpy, and the base64 of the
// same bytes, which no JSON codec can beat.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Base64.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/FrameMemory.hpp"

using namespace tetherkit;

namespace {

// The application keeps picture-sized blocks in the heap from its first line; so does this run,
// for both sides of every comparison.
const bool frameMemory = (keepFrameBuffersInHeap(), true);

TetherMessage mouseMove() { return message::MouseMove{3.25, -1.5}; }

// A 700 KB H.264 key frame, the size of a busy 1080p slide change.
Bytes frameBytes() {
    Bytes frame(700 * 1024);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::byte>(i * 131 + (i >> 9));
    return frame;
}

TetherMessage videoFrame() { return message::VideoFrame{frameBytes(), 1920, 1080, true, 0.5, 0.25}; }

// 100 KB of presenter notes: text with escapes and accents throughout, the worst case of a text.
TetherMessage longNotes() {
    std::string notes;
    while (notes.size() < 100 * 1024) notes += "Slide \"Resultados\" de 2025:\n\tcrescimento de 12% na região sul. ";
    return message::SlideInfo{7, 40, notes};
}

void encodeText(benchmark::State& state, const TetherMessage& message) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = encodeMessageText(message);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void decodeText(benchmark::State& state, const TetherMessage& message) {
    const std::string text = encodeMessageText(message);
    for (auto _ : state) {
        TetherMessage decoded = decodeMessageText(text);
        benchmark::DoNotOptimize(&decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void encodeAndDump(benchmark::State& state, const TetherMessage& message) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::dump(encodeMessage(message));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void parseAndDecode(benchmark::State& state, const TetherMessage& message) {
    const std::string text = json::dump(encodeMessage(message));
    for (auto _ : state) {
        TetherMessage decoded = decodeMessage(json::parse(text));
        benchmark::DoNotOptimize(&decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void MouseMoveEncode(benchmark::State& state) { encodeText(state, mouseMove()); }
void MouseMoveDecode(benchmark::State& state) { decodeText(state, mouseMove()); }
void MouseMoveEncodeThroughJsonValue(benchmark::State& state) { encodeAndDump(state, mouseMove()); }
void MouseMoveDecodeThroughJsonValue(benchmark::State& state) { parseAndDecode(state, mouseMove()); }
void VideoFrame700KBEncode(benchmark::State& state) { encodeText(state, videoFrame()); }
void VideoFrame700KBDecode(benchmark::State& state) { decodeText(state, videoFrame()); }
void VideoFrame700KBEncodeThroughJsonValue(benchmark::State& state) { encodeAndDump(state, videoFrame()); }
void VideoFrame700KBDecodeThroughJsonValue(benchmark::State& state) { parseAndDecode(state, videoFrame()); }
void Notes100KBEncode(benchmark::State& state) { encodeText(state, longNotes()); }
void Notes100KBDecode(benchmark::State& state) { decodeText(state, longNotes()); }
void Notes100KBEncodeThroughJsonValue(benchmark::State& state) { encodeAndDump(state, longNotes()); }
void Notes100KBDecodeThroughJsonValue(benchmark::State& state) { parseAndDecode(state, longNotes()); }

// ---- anchors ----

// Copying the frame's JSON text into a fresh string: the floor for any step that writes it.
void VideoFrame700KBTextCopy(benchmark::State& state) {
    const std::string text = json::dump(encodeMessage(videoFrame()));
    for (auto _ : state) {
        std::string copy(text.size(), '\0');
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void VideoFrame700KBBase64Encode(benchmark::State& state) {
    const Bytes frame = frameBytes();
    for (auto _ : state) benchmark::DoNotOptimize(base64::encode(frame));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void VideoFrame700KBBase64Decode(benchmark::State& state) {
    const Bytes frame = frameBytes();
    const std::string text = base64::encode(frame);
    for (auto _ : state) benchmark::DoNotOptimize(base64::decode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

}  // namespace

BENCHMARK(MouseMoveEncode);
BENCHMARK(MouseMoveDecode);
BENCHMARK(MouseMoveEncodeThroughJsonValue);
BENCHMARK(MouseMoveDecodeThroughJsonValue);
BENCHMARK(VideoFrame700KBEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoFrame700KBDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoFrame700KBEncodeThroughJsonValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoFrame700KBDecodeThroughJsonValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoFrame700KBTextCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoFrame700KBBase64Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoFrame700KBBase64Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(Notes100KBEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(Notes100KBDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(Notes100KBEncodeThroughJsonValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(Notes100KBDecodeThroughJsonValue)->Unit(benchmark::kMicrosecond);
