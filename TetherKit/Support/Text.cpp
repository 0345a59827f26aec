/*
 * Validates, repairs, normalizes, trims and case-maps UTF-8 with utf8proc. The loops decode
 * through `next` and move on by the length it returns; those that carry on after a failed decode
 * step one byte, so they finish on any input. What a bad byte becomes depends on the function:
 * `repairUTF8`, `codePoints` and the case mappings write U+FFFD, while the trims and
 * `graphemePrefix` copy the original bytes.
 */
#include "TetherKit/Support/Text.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tetherkit::text {
namespace {

// Decodes one code point at `pos`; returns its length, or a negative value when invalid.
utf8proc_ssize_t next(std::string_view text, std::size_t pos, utf8proc_int32_t& codePoint) {
    return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &codePoint);
}

void appendCodePoint(std::string& out, utf8proc_int32_t codePoint) {
    // Four bytes hold the longest UTF-8 sequence. For a value outside the Unicode range utf8proc
    // returns length 0, so nothing is appended.
    utf8proc_uint8_t buffer[4];
    auto n = utf8proc_encode_char(codePoint, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Walks grapheme cluster boundaries; calls `onBoundary(byteOffset)` before each cluster but
// the first, and stops early when it returns false.
template <class F>
void forEachBoundary(std::string_view text, F&& onBoundary) {
    // Carried from pair to pair, because some breaks depend on more than two code points: four
    // regional indicators in a row form two flags, not one cluster.
    utf8proc_int32_t state = 0;
    // -1 marks that no code point has been read yet, so the start of the text is not reported as a
    // boundary.
    utf8proc_int32_t previous = -1;
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t cp = 0;
        auto n = next(text, pos, cp);
        if (n <= 0) {  // invalid input counts as one replacement character
            cp = 0xFFFD;
            n = 1;
        }
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            if (!onBoundary(pos)) return;
        }
        previous = cp;
        pos += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII is valid as it stands: cross it eight bytes a step, and byte by byte up to the
        // next sequence.
        while (bytes.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            // Every byte of a multi-byte sequence has its top bit set, so one mask test finds any
            // non-ASCII byte among the eight, whatever the byte order. `memcpy` allows the load
            // from an unaligned position.
            if (word & 0x8080808080808080u) break;
            pos += 8;
        }
        // The eight-byte steps can land exactly on the end, where reading `bytes[pos]` would be
        // out of range.
        if (pos == bytes.size()) break;
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        utf8proc_int32_t cp = 0;
        auto n = next(bytes, pos, cp);
        if (n <= 0) return false;
        pos += static_cast<std::size_t>(n);
    }
    return true;
}

std::string repairUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        utf8proc_int32_t cp = 0;
        auto n = next(bytes, pos, cp);
        if (n <= 0) {
            appendCodePoint(out, 0xFFFD);
            // Only one byte is skipped, so decoding resumes at the earliest possible place: E2 82
            // 41 gives U+FFFD twice, then "A". Each replacement takes three bytes, so the result
            // can outgrow the reserved size.
            ++pos;
            continue;
        }
        out.append(bytes.substr(pos, static_cast<std::size_t>(n)));
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

std::string nfc(std::string_view text) {
    std::string valid = isValidUTF8(text) ? std::string(text) : repairUTF8(text);
    utf8proc_uint8_t* result = nullptr;
    // The length is passed explicitly, so a NUL inside the text does not end it. utf8proc
    // allocates the result with `malloc`, hence `std::free` below.
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                          static_cast<utf8proc_ssize_t>(valid.size()), &result,
                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return valid;  // only on allocation failure: the text itself is valid
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
    return {reinterpret_cast<const char*>(result), static_cast<std::size_t>(n)};
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // `nfc` repairs first, so different invalid bytes can compare equal: a lone FF and a lone FE
    // both become U+FFFD.
    return nfc(a) == nfc(b);
}

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    // Starts at 1 because `forEachBoundary` does not report the first cluster: "ab" has one
    // boundary and two clusters.
    std::size_t count = 1;
    forEachBoundary(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    std::size_t clusters = 1;
    std::size_t end = text.size();
    forEachBoundary(text, [&](std::size_t offset) {
        // At a boundary, `clusters` is the number of clusters that end there. For "abc" and a
        // count of 2, offset 1 raises it to 2 and offset 2 sets `end`, giving "ab". With too few
        // clusters `end` keeps the full size.
        if (clusters == count) {
            end = offset;
            return false;
        }
        ++clusters;
        return true;
    });
    return std::string(text.substr(0, end));
}

bool isWhiteSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// One forward pass. `end` moves only past code points that are kept, so inner white space survives
// once something follows it: " a b " sets `start` to 1 and `end` to 2, then 4, giving "a b". An
// invalid byte counts as content and stops the trimming.
template <class IsTrimmed>
std::string trim(std::string_view text, IsTrimmed isTrimmed) {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last non-white-space code point
    bool seen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t cp = 0;
        auto n = next(text, pos, cp);
        std::size_t len = n <= 0 ? 1 : static_cast<std::size_t>(n);
        if (n <= 0 || !isTrimmed(static_cast<char32_t>(cp))) {
            if (!seen) start = pos;
            seen = true;
            end = pos + len;
        }
        pos += len;
    }
    if (!seen) return {};
    return std::string(text.substr(start, end - start));
}

}  // namespace

std::string trimWhiteSpace(std::string_view text) { return trim(text, isWhiteSpace); }

bool isSpace(char32_t c) {
    switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            return false;
        default:
            return isWhiteSpace(c);
    }
}

std::string trimSpaces(std::string_view text) { return trim(text, isSpace); }

bool isControlOrFormat(char32_t c) {
    // Larger values are answered before the cast to a signed type, where they could turn negative.
    if (c > 0x10FFFF) return false;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    // Each code point uses at least one byte, so the byte count is an upper bound.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t cp = 0;
        auto n = next(text, pos, cp);
        if (n <= 0) {
            out.push_back(0xFFFD);
            ++pos;
            continue;
        }
        out.push_back(static_cast<char32_t>(cp));
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

void appendUTF8(std::string& out, char32_t codePoint) { appendCodePoint(out, static_cast<utf8proc_int32_t>(codePoint)); }

std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    // Latin 1 values equal their code points and need at most two bytes: E9 becomes C3 A9.
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) appendCodePoint(out, c);
    return out;
}

namespace {
template <class Map>
std::string mapped(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : codePoints(text)) appendCodePoint(out, map(static_cast<utf8proc_int32_t>(c)));
    return out;
}
}  // namespace

std::string lowerCased(std::string_view text) { return mapped(text, utf8proc_tolower); }
std::string upperCased(std::string_view text) { return mapped(text, utf8proc_toupper); }

}  // namespace tetherkit::text
