// The audience server parses whatever a browser on the network sends. Whatever the bytes, the
// verdict is one of its three kinds with a known status, the request it reads holds only valid
// UTF-8 text and a body within the limit, and the verdict does not depend on where the reads
// ended: feeding the bytes in the pieces the input picks gives what one read would give.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"
#include "TetherKit/Support/Text.hpp"

using namespace brindlecue;

namespace {

// Small limits reach the edges often; the server's own limits are checked by the corpus.
constexpr std::size_t headerLimit = 64;
constexpr std::size_t bodyLimit = 32;

void check(const AudienceHTTPParseResult& result, std::size_t size, std::size_t limitBody) {
    if (auto status = result.errorStatus()) {
        if (status != 400 && status != 413 && status != 431) std::abort();
        return;
    }
    const auto* request = result.request();
    if (!request) return;
    if (request->body.size() > limitBody || request->body.size() > size) std::abort();
    if (request->method.empty() || request->path.empty() || !request->remoteIP.empty()) std::abort();
    if (!tetherkit::text::isValidUTF8(request->method) || !tetherkit::text::isValidUTF8(request->path)) std::abort();
    for (const auto& [name, value] : request->headers)
        if (!tetherkit::text::isValidUTF8(name) || !tetherkit::text::isValidUTF8(value)) std::abort();
}

/// What the server answers when the bytes arrive in reads that end at the given offsets: the
/// first verdict other than incomplete.
AudienceHTTPParseResult serverVerdict(std::string_view bytes, const std::string& cuts, std::size_t limitHeader,
                                      std::size_t limitBody) {
    std::size_t received = 0;
    for (unsigned char cut : cuts) {
        received = std::min(bytes.size(), received + 1 + cut % 97);
        auto result = parseHTTPRequest(bytes.substr(0, received), limitHeader, limitBody);
        if (!result.isIncomplete()) return result;
        if (received == bytes.size()) return result;
    }
    return parseHTTPRequest(bytes, limitHeader, limitBody);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first bytes (up to a NUL) choose the read sizes; the rest is the request.
    const auto split = input.find('\0');
    const std::string cuts(split == std::string_view::npos ? std::string_view() : input.substr(0, std::min<std::size_t>(split, 32)));
    const auto bytes = split == std::string_view::npos ? input : input.substr(split + 1);

    for (auto [h, b] : {std::pair{headerLimit, bodyLimit}, std::pair{std::size_t{8192}, std::size_t{8192}}}) {
        const auto whole = parseHTTPRequest(bytes, h, b);
        check(whole, bytes.size(), b);
        // One read per byte up to the first verdict: that verdict must stay for every longer
        // prefix, so any pattern of reads gives the same answer.
        AudienceHTTPParseResult first{AudienceHTTPParseResult::Incomplete{}};
        std::size_t step = bytes.size() > 4096 ? 61 : 1;
        for (std::size_t n = 0; n <= bytes.size(); n += (first.isIncomplete() ? step : 257)) {
            auto result = parseHTTPRequest(bytes.substr(0, n), h, b);
            if (first.isIncomplete()) first = result;
            else if (!(result == first)) std::abort();
        }
        if (!first.isIncomplete() && !(whole == first)) std::abort();
        if (!cuts.empty()) {
            auto pieces = serverVerdict(bytes, cuts, h, b);
            if (!pieces.isIncomplete() && !whole.isIncomplete() && !(pieces == whole)) std::abort();
        }
    }
    return 0;
}
