// Base64 of a picture-sized byte string, beside copying the same bytes with memcpy in the same
// run: the floor that a table-driven codec approaches.
#include <benchmark/benchmark.h>

#include <cstring>

#include "TetherKit/Support/Base64.hpp"
#include "TetherKit/Support/Text.hpp"

using namespace tetherkit;

static void Base64Encode700KB(benchmark::State& state) {
    Bytes data(700 * 1024);
    // The cast keeps the low eight bits, so the bytes vary in a fixed pattern: i = 9 gives 279,
    // stored as 23.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 31);
    for (auto _ : state) benchmark::DoNotOptimize(base64::encode(data));
    // Throughput counts the raw 716,800 bytes, not the longer base64 text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Base64Encode700KB);

static void Base64Decode700KB(benchmark::State& state) {
    Bytes data(700 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 31);
    auto text = base64::encode(data);
    for (auto _ : state) benchmark::DoNotOptimize(base64::decode(text));
    // Counts the decoded bytes, not the text read, so this figure compares directly with encoding
    // and memcpy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Base64Decode700KB);

static void Memcpy700KB(benchmark::State& state) {
    Bytes data(700 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 31);
    for (auto _ : state) {
        // A new buffer for every iteration, so the floor includes the cost of obtaining the memory
        // as well as the copy.
        Bytes copy(data.size());
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Memcpy700KB);

static void CanonicalEqualityOfShortTexts(benchmark::State& state) {
    // The same words spelled two ways: ç and ã as single characters, then as c and a followed by
    // combining marks. The bytes differ, so a plain comparison could not settle it.
    for (auto _ : state) benchmark::DoNotOptimize(text::canonicallyEqual("Apresentação final", "Apresentac\u0327a\u0303o final"));
}
BENCHMARK(CanonicalEqualityOfShortTexts);
