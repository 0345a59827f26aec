// Sealing and opening frames through FrameCipher, against the bare AEAD calls in the same run:
// the cipher's own cost (lock, counter, nonce, hand-over) should vanish next to the encryption.
// 64 KiB is a screen picture's share of a frame; 256 bytes a typical control message.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Support/Crypto.hpp"

using namespace tetherkit;

namespace {

// Times sealing and opening twice over, once by calling the AEAD directly with a nonce built from
// a counter and once through a cipher object that keeps its own count. Both ways use the same
// payload and key bytes, so their throughput can be compared directly. The opening runs take
// frames sealed before the timing starts, in the order they were sealed.
Bytes payload(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 31);
    return data;
}

crypto::SecretBytes key(std::byte fill) {
    crypto::SecretBytes out(crypto::aead::keySize);
    for (auto& b : out.mutableView()) b = fill;
    return out;
}

void processed(benchmark::State& state) {
    // Counts payload bytes only: 10 iterations at size 256 give 2560 bytes, without whatever
    // sealing adds.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void RawAeadSeal(benchmark::State& state) {
    const auto data = payload(static_cast<std::size_t>(state.range(0)));
    const auto sendKey = key(std::byte{1});
    std::uint64_t counter = 0;
    // The counter goes up on each pass, so no nonce repeats under this key, and building the nonce
    // is part of the timed work.
    for (auto _ : state) benchmark::DoNotOptimize(crypto::aead::seal(sendKey, FrameCipher::nonce(counter++), data));
    processed(state);
}
BENCHMARK(RawAeadSeal)->Arg(64 * 1024)->Arg(256);

void FrameCipherSeal(benchmark::State& state) {
    const auto data = payload(static_cast<std::size_t>(state.range(0)));
    FrameCipher cipher(key(std::byte{1}), key(std::byte{2}));
    for (auto _ : state) benchmark::DoNotOptimize(cipher.seal(data));
    processed(state);
}
BENCHMARK(FrameCipherSeal)->Arg(64 * 1024)->Arg(256);

void FrameCipherSealWithHandOver(benchmark::State& state) {
    const auto data = payload(static_cast<std::size_t>(state.range(0)));
    FrameCipher cipher(key(std::byte{1}), key(std::byte{2}));
    Bytes last;
    for (auto _ : state) cipher.seal(data, [&](Bytes&& frame) { last = std::move(frame); });
    benchmark::DoNotOptimize(last);
    processed(state);
}
BENCHMARK(FrameCipherSealWithHandOver)->Arg(64 * 1024)->Arg(256);

// Opening needs the frame of every counter in turn: seal a batch before timing, then open it.
constexpr std::size_t batch = 256;

void RawAeadOpen(benchmark::State& state) {
    const auto data = payload(static_cast<std::size_t>(state.range(0)));
    const auto sendKey = key(std::byte{1});
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < batch; ++i) frames.push_back(crypto::aead::seal(sendKey, FrameCipher::nonce(i), data));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto::aead::open(sendKey, FrameCipher::nonce(i), frames[i]));
        // A bare open keeps no state between calls, so after frame 255 the index can return to 0
        // and use the same nonces again.
        i = (i + 1) % batch;
    }
    processed(state);
}
BENCHMARK(RawAeadOpen)->Arg(64 * 1024)->Arg(256);

void FrameCipherOpen(benchmark::State& state) {
    const auto data = payload(static_cast<std::size_t>(state.range(0)));
    FrameCipher sender(key(std::byte{1}), key(std::byte{2}));
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < batch; ++i) frames.push_back(sender.seal(data));
    // The keys are crossed: what the sender seals with its first key, the receiver must open with
    // its second.
    auto receiver = std::make_unique<FrameCipher>(key(std::byte{2}), key(std::byte{1}));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(receiver->open(frames[i]));
        if (++i == batch) {
            state.PauseTiming();
            // After 256 frames the receiver has moved past counter 0, so the batch can only be
            // replayed into a new one. Building it stays out of the measured time.
            receiver = std::make_unique<FrameCipher>(key(std::byte{2}), key(std::byte{1}));
            i = 0;
            state.ResumeTiming();
        }
    }
    processed(state);
}
BENCHMARK(FrameCipherOpen)->Arg(64 * 1024)->Arg(256);

}  // namespace
