/*
 * Parses JSON text in a single loop into a flat vector of values, with a stack of container
 * indices in place of recursion, so deep nesting uses heap and not call stack. Each value records
 * the index just past its contents, which lets a lookup step over a whole subtree at once. Strings
 * are stored as offsets into either the input or a side buffer of unescaped text, and the
 * accessors combine those offsets with the current base pointer. Any failure empties the value
 * list and returns false.
 */
#include "TetherKit/Support/JsonTape.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tetherkit::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipSpace(const char* p, const char* end) {
    while (p != end && isSpace(*p)) ++p;
    return p;
}

// The first byte from `p` on that a string cannot take as it stands: a quotation mark, a
// backslash, a control character or the start of a multi-byte UTF-8 sequence; `end` when there
// is none. Base64 text has none of them, so a picture's string is crossed sixteen bytes a step.
const char* scanPlain(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Compared as signed bytes, both the control characters and every byte from 0x80 on lie
    // below 0x20.
    const __m128i space = _mm_set1_epi8(0x20);
    // Loads only full blocks of sixteen, so nothing past end is read.
    for (; end - p >= 16; p += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                       _mm_cmplt_epi8(chunk, space));
        // Bit i of the mask stands for byte i, so the lowest set bit is the earliest special byte:
        // mask 0b1000 gives p + 3.
        if (int mask = _mm_movemask_epi8(special)) return p + std::countr_zero(static_cast<unsigned>(mask));
    }
#endif
    // Handles the last bytes, fewer than sixteen, or the whole text when SSE2 is not available.
    for (; p != end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return end;
}

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    const unsigned char c = p[0];
    // The index is checked before the byte is read, so a sequence cut off by the end of the text
    // yields 0 without reading beyond it.
    auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < left && p[i] >= low && p[i] <= high;
    };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
    // After 0xE0, a second byte below 0xA0 would encode a value under U+0800, which belongs in two
    // bytes.
    if (c == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
    // After 0xED, a second byte from 0xA0 up would encode a surrogate, U+D800 to U+DFFF.
    if (c == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    // After 0xF0, a second byte below 0x90 would encode a value under U+10000, which belongs in
    // three bytes.
    if (c == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    // 0xF4 0x8F 0xBF 0xBF is U+10FFFF, so a second byte above 0x8F goes past the last code point.
    if (c == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

// Four hexadecimal digits at `p` (at least four bytes), or -1.
int hex4(const char* p) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = p[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return -1;
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16
        // + 9 = 233.
        value = value << 4 | digit;
    }
    return value;
}

// Does no checking of its own: readString has already refused lone surrogates and joined pairs.
// For U+20AC the three-byte branch writes E2 82 AC.
void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// Appending may reallocate the vector, so a reference to an earlier value must not be used after
// this call.
std::uint32_t Tape::push(Kind kind) {
    auto index = static_cast<std::uint32_t>(values_.size());
    values_.emplace_back().kind = kind;
    // Final for a scalar; a container's end is overwritten when its closing bracket is read.
    values_.back().end = index + 1;
    return index;
}

// `p` is at the opening quotation mark; on success it is past the closing one.
bool Tape::readString(const char*& p, Value& value) {
    const char* const end = text_.data() + text_.size();
    const char* run = ++p;  // start of the bytes not yet copied (escaped strings only)
    bool escaped = false;
    std::size_t ownStart = 0;
    for (;;) {
        p = scanPlain(p, end);
        if (p == end) return false;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            if (escaped) {
                own_.append(run, p);
                value.ownText = true;
                // Offsets are stored and not pointers, because own_ may reallocate when a later
                // escaped string grows it.
                value.text = {static_cast<std::uint32_t>(ownStart), static_cast<std::uint32_t>(own_.size() - ownStart)};
            } else {
                value.text = {static_cast<std::uint32_t>(run - text_.data()), static_cast<std::uint32_t>(p - run)};
            }
            ++p;
            return true;
        }
        if (c >= 0x80) {
            std::size_t n = utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
            if (n == 0) return false;
            // The sequence stays part of the current run and is copied, if at all, together with
            // its neighbours.
            p += n;
            continue;
        }
        if (c != '\\') return false;  // a control character
        if (!escaped) {
            escaped = true;
            // The side buffer is shared by all escaped strings of the text, so this one starts
            // where the previous one ended.
            ownStart = own_.size();
        }
        // Copies the plain bytes before the backslash; this must happen before the escape's own
        // character is added to keep the order.
        own_.append(run, p);
        if (end - p < 2) return false;
        switch (p[1]) {
            case '"': own_.push_back('"'); break;
            case '\\': own_.push_back('\\'); break;
            case '/': own_.push_back('/'); break;
            case 'b': own_.push_back('\b'); break;
            case 'f': own_.push_back('\f'); break;
            case 'n': own_.push_back('\n'); break;
            case 'r': own_.push_back('\r'); break;
            case 't': own_.push_back('\t'); break;
            case 'u': {
                if (end - p < 6) return false;
                int first = hex4(p + 2);
                if (first < 0) return false;
                std::uint32_t cp = static_cast<std::uint32_t>(first);
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate must follow a high one
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A pair takes twelve bytes, two escapes of six, so the length is tested
                    // before the second one is read.
                    if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return false;
                    int second = hex4(p + 8);
                    if (second < 0xDC00 || second > 0xDFFF) return false;
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
                    // Skips the first escape of the pair; the two steps below then skip the
                    // second, as they do for a single one.
                    p += 6;
                }
                appendUTF8(own_, cp);
                p += 4;
                break;
            }
            default:
                return false;
        }
        // Passes the backslash and the letter after it; the four hex digits were already skipped
        // above.
        p += 2;
        run = p;
    }
}

// A number in JSON's grammar, stored the way json::parse stores it: without fraction and
// exponent as a signed (when written with "-") or unsigned integer, else as a double.
bool Tape::readNumber(const char*& p, Value& value) {
    const char* const end = text_.data() + text_.size();
    const char* start = p;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end) return false;
    // A leading zero ends the integer part. In "01" the 1 is left over, and the caller fails on it
    // because it expects a comma, a closing bracket or the end.
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p != end && isDigit(*p)) ++p;
    } else {
        return false;
    }
    const char* digitsEnd = p;
    bool whole = true;
    if (p != end && *p == '.') {
        whole = false;
        ++p;
        if (p == end || !isDigit(*p)) return false;
        while (p != end && isDigit(*p)) ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        whole = false;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !isDigit(*p)) return false;
        while (p != end && isDigit(*p)) ++p;
    }
    if (whole) {
        std::uint64_t magnitude = 0;
        for (const char* d = start + (negative ? 1 : 0); d != digitsEnd; ++d) {
            auto digit = static_cast<std::uint64_t>(*d - '0');
            // Tests before multiplying, so magnitude cannot wrap. At 1844674407370955161 a next
            // digit of 5 just reaches the 64-bit maximum, while 6 is refused.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;  // left to json::parse
            magnitude = magnitude * 10 + digit;
        }
        if (!negative) {
            value.kind = Kind::unsignedInteger;
            value.unsignedInteger = magnitude;
            return true;
        }
        // The limit is 2^63, the magnitude of the smallest int64. It has no positive int64
        // counterpart, so it is mapped directly below instead of being negated.
        constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (magnitude > limit) return false;  // left to json::parse
        value.kind = Kind::integer;
        value.integer = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
        return true;
    }
    double number = 0;
    // Must consume exactly the characters matched by the grammar above; from_chars takes the
    // leading minus itself and does not depend on the locale.
    auto [next, error] = std::from_chars(start, p, number);
    // Overflow and underflow are left to json::parse, which has its own rules for them.
    if (error != std::errc{} || next != p || !std::isfinite(number)) return false;
    value.kind = Kind::floating;
    value.floating = number;
    return true;
}

bool Tape::read(std::string_view text) {
    // Clearing keeps the vectors' capacity, so a tape that is used again can avoid new
    // allocations. It also leaves the tape empty for the early return below.
    values_.clear();
    open_.clear();
    own_.clear();
    text_ = text;
    // Offsets, lengths and indices are 32 bits wide. A text within this limit also bounds the
    // number of values, since each takes at least one character.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const char* p = text.data();
    const char* const end = p + text.size();
    auto fail = [&] {
        values_.clear();
        return false;
    };

    p = skipSpace(p, end);
    for (;;) {
        // A value starts at p.
        if (p == end) return fail();
        switch (*p) {
            case '{': {
                // The stack holds indices because the values move when the vector grows.
                open_.push_back(push(Kind::object));
                p = skipSpace(p + 1, end);
                if (p != end && *p == '}') {
                    ++p;
                    values_[open_.back()].end = size();
                    open_.pop_back();
                    break;
                }
                if (p == end || *p != '"') return fail();
                // The reference into values_ holds during the call because readString adds only to
                // own_, never to values_.
                if (!readString(p, values_[push(Kind::string)])) return fail();
                p = skipSpace(p, end);
                if (p == end || *p != ':') return fail();
                p = skipSpace(p + 1, end);
                continue;  // the member's value
            }
            case '[': {
                open_.push_back(push(Kind::array));
                p = skipSpace(p + 1, end);
                if (p != end && *p == ']') {
                    ++p;
                    values_[open_.back()].end = size();
                    open_.pop_back();
                    break;
                }
                // A closing bracket is accepted only directly after the opening one. In "[1,]" the
                // bracket arrives where a value must start, and the default case refuses it.
                continue;  // the first element
            }
            case '"':
                if (!readString(p, values_[push(Kind::string)])) return fail();
                break;
            case 't':
                if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return fail();
                values_[push(Kind::boolean)].boolean = true;
                p += 4;
                break;
            case 'f':
                if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return fail();
                // The flag needs no assignment, since a new Value starts out false.
                push(Kind::boolean);
                p += 5;
                break;
            case 'n':
                if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return fail();
                push(Kind::null);
                p += 4;
                break;
            default:
                if (*p != '-' && !isDigit(*p)) return fail();
                // The kind given here is a placeholder that readNumber replaces on success.
                if (!readNumber(p, values_[push(Kind::floating)])) return fail();
                break;
        }
        // A value ended before p: close containers or go on to the next member or element.
        for (;;) {
            p = skipSpace(p, end);
            // With no container open the outermost value is complete, and only white space may
            // follow it.
            if (open_.empty()) return p == end ? true : fail();
            if (p == end) return fail();
            // This reference goes stale once a key is pushed below, so its kind is read before
            // that push and it is not used afterwards.
            Value& container = values_[open_.back()];
            const char closing = container.kind == Kind::object ? '}' : ']';
            if (*p == closing) {
                ++p;
                container.end = size();
                open_.pop_back();
                // One closing bracket may also complete the value of the enclosing container, so
                // "]]}" is worked off in this inner loop.
                continue;
            }
            if (*p != ',') return fail();
            p = skipSpace(p + 1, end);
            if (container.kind == Kind::object) {
                if (p == end || *p != '"') return fail();
                if (!readString(p, values_[push(Kind::string)])) return fail();
                p = skipSpace(p, end);
                if (p == end || *p != ':') return fail();
                p = skipSpace(p + 1, end);
            }
            break;  // the next value
        }
    }
}

// The index must be that of an object. Keys and values alternate, so a key at i has its value at i
// + 1, and that value's end is the next key. For {"a":[1,2],"b":3} the keys sit at 1 and 5, and
// looking up "b" gives 6. The scan does not stop at a match, which is how the last duplicate wins.
std::optional<std::uint32_t> Tape::member(std::uint32_t object, std::string_view key) const {
    std::optional<std::uint32_t> found;
    const std::uint32_t end = values_[object].end;
    for (std::uint32_t i = object + 1; i < end; i = values_[i + 1].end)
        if (string(i) == key) found = i + 1;
    return found;
}

}  // namespace tetherkit::json
