#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "TetherKit/Support/Text.hpp"

namespace brindlecue {
namespace text = tetherkit::text;

namespace {

constexpr std::string_view terminator = "\r\n\r\n";

AudienceHTTPParseResult error(int status) { return {AudienceHTTPParseResult::Error{status}}; }
AudienceHTTPParseResult incomplete() { return {AudienceHTTPParseResult::Incomplete{}}; }

/// True when a header terminator can still begin at an offset no greater than `limit`: some
/// tail of the bytes starting there is the beginning of CR LF CR LF. Without this, an exactly
/// full header block would be refused whenever a read ended inside its terminator.
bool terminatorCanStillArrive(std::string_view bytes, std::size_t limit) {
    const std::size_t first = bytes.size() >= terminator.size() ? bytes.size() - (terminator.size() - 1) : 0;
    for (std::size_t start = first; start <= limit && start < bytes.size(); ++start) {
        auto tail = bytes.substr(start);
        if (terminator.substr(0, tail.size()) == tail) return true;
    }
    return false;
}

std::vector<std::string_view> splitOn(std::string_view textValue, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    for (;;) {
        auto found = textValue.find(separator, pos);
        if (found == std::string_view::npos) {
            parts.push_back(textValue.substr(pos));
            return parts;
        }
        parts.push_back(textValue.substr(pos, found - pos));
        pos = found + separator.size();
    }
}

/// An optional sign, then one or more ASCII digits, within the signed 64-bit range.
bool parseDecimal(std::string_view value, std::int64_t& out) {
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty()) return false;
    for (char c : value)
        if (c < '0' || c > '9') return false;
    // Parsed with its sign, so that -2^63 is in range while 2^63 is not.
    std::string signedText = negative ? "-" + std::string(value) : std::string(value);
    auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), out);
    return ec == std::errc() && end == signedText.data() + signedText.size();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodedOrAsIs(std::string_view value) {
    std::string decoded;
    if (percentDecode(value, decoded)) return decoded;
    return std::string(value);
}

}  // namespace

bool percentDecode(std::string_view input, std::string& out) {
    std::string result;
    result.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '%') {
            result.push_back(input[i]);
            continue;
        }
        if (i + 2 >= input.size()) return false;
        int high = hexValue(input[i + 1]);
        int low = hexValue(input[i + 2]);
        if (high < 0 || low < 0) return false;
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!text::isValidUTF8(result)) return false;
    out = std::move(result);
    return true;
}

AudienceHTTPParseResult parseHTTPRequest(std::string_view bytes, std::size_t headerLimit, std::size_t bodyLimit) {
    // 1. The end of the header block.
    const auto headerEnd = bytes.find(terminator);
    if (headerEnd == std::string_view::npos) {
        if (bytes.size() > headerLimit && !terminatorCanStillArrive(bytes, headerLimit)) return error(431);
        return incomplete();
    }
    // 2. Its size: exactly the limit is accepted.
    if (headerEnd > headerLimit) return error(431);

    // 3. UTF-8, else ISO Latin 1 (which every byte sequence is), so the text is always valid.
    const auto rawHead = bytes.substr(0, headerEnd);
    const std::string head = text::isValidUTF8(rawHead) ? std::string(rawHead) : text::latin1ToUTF8(rawHead);

    // 4. The request line: tokens separated by runs of spaces.
    const auto lines = splitOn(head, "\r\n");
    std::vector<std::string_view> tokens;
    for (auto token : splitOn(lines.front(), " "))
        if (!token.empty()) tokens.push_back(token);
    if (tokens.size() < 2) return error(400);

    AudienceHTTPRequest request;
    request.method = text::upperCased(tokens[0]);
    const std::string_view target = tokens[1];

    // 5. Header lines; the last of a repeated name wins, lines without a colon are skipped.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        auto name = text::lowerCased(text::trimSpaces(lines[i].substr(0, colon)));
        request.headers[std::move(name)] = text::trimSpaces(lines[i].substr(colon + 1));
    }

    // 6. No transfer codings at all.
    if (request.headers.contains("transfer-encoding")) return error(400);

    // 7. The body's length.
    std::int64_t length = 0;
    if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
        if (!parseDecimal(found->second, length) || length < 0) return error(400);
        if (static_cast<std::uint64_t>(length) > bodyLimit) return error(413);
    }

    // 8. The body; bytes after it are ignored.
    const auto bodyStart = headerEnd + terminator.size();
    if (bytes.size() - bodyStart < static_cast<std::size_t>(length)) return incomplete();
    request.body = std::string(bytes.substr(bodyStart, static_cast<std::size_t>(length)));

    // 9. Path and query.
    const auto question = target.find('?');
    std::string_view path = question == std::string_view::npos ? target : target.substr(0, question);
    request.path = path.empty() ? "/" : std::string(path);

    // 10. Query parameters; the last of a repeated key wins.
    if (question != std::string_view::npos) {
        for (auto piece : splitOn(target.substr(question + 1), "&")) {
            if (piece.empty()) continue;
            const auto equals = piece.find('=');
            if (equals == std::string_view::npos) {
                request.query[decodedOrAsIs(piece)] = "";
                continue;
            }
            std::string value(piece.substr(equals + 1));
            for (char& c : value)
                if (c == '+') c = ' ';
            request.query[decodedOrAsIs(piece.substr(0, equals))] = decodedOrAsIs(value);
        }
    }
    // 11.
    return {AudienceHTTPParseResult::Complete{std::move(request)}};
}

int AudienceHTTPParseResult::errorStatus() const {
    if (auto e = std::get_if<Error>(&value)) return e->status;
    return 0;
}

const AudienceHTTPRequest* AudienceHTTPParseResult::request() const {
    if (auto c = std::get_if<Complete>(&value)) return &c->request;
    return nullptr;
}

const std::string& AudienceHTTPRequest::queryValue(const std::string& key) const {
    static const std::string empty;
    auto found = query.find(key);
    return found == query.end() ? empty : found->second;
}

}  // namespace brindlecue
