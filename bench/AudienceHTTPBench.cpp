// The audience request parser on a typical state request and on the largest header block,
// and the writing of a response.
#include <benchmark/benchmark.h>

#include <string>

#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"

using namespace brindlecue;

// Times whole in-memory calls with no socket involved. Both parse runs reuse one complete request
// string built before the timed loop, and the response run asks one prepared object for its head
// again and again.
static void ParseStateRequest(benchmark::State& state) {
    const std::string bytes =
        "GET /state?v=3F2504E0-4F89-11D3-9A0C-0305E82C3301&lang=en HTTP/1.1\r\nHost: 192.168.1.20:8765\r\n"
        "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)\r\nAccept: */*\r\n"
        "Accept-Language: pt-BR,pt;q=0.9\r\nConnection: keep-alive\r\n\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(parseHTTPRequest(bytes));
}
BENCHMARK(ParseStateRequest);

static void ParseLargestHeaderBlock(benchmark::State& state) {
    std::string bytes = "POST /question HTTP/1.1\r\nContent-Length: 20\r\nX: ";
    // The text so far is 48 bytes, so 8144 letters bring it to exactly 8192 before the blank line.
    // The body is 20 bytes, as Content-Length says; change one and the other must follow.
    bytes += std::string(8192 - bytes.size(), 'a') + "\r\n\r\n" + R"({"text":"pergunta?"})";
    for (auto _ : state) benchmark::DoNotOptimize(parseHTTPRequest(bytes));
}
BENCHMARK(ParseLargestHeaderBlock);

static void SerializeResponse(benchmark::State& state) {
    AudienceHTTPResponse response(200, "application/json; charset=utf-8", std::string(600, 'x'));
    for (auto _ : state) benchmark::DoNotOptimize(response.serializedHead());
}
BENCHMARK(SerializeResponse);
