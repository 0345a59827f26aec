#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A JSON text read in one pass into a flat list of values, for the large texts of the protocol
/// (a message carrying a picture is a megabyte of JSON that is almost all one base64 string).
/// Strings without escapes are views into the text, so nothing is copied before a value is used.
///
/// The tape reads exactly the texts that json::parse accepts, into the same values: strict
/// RFC 8259 grammar, valid UTF-8 in strings, surrogate pairs, integers as signed (written with
/// "-") or unsigned values, floating values correctly rounded, the last of several members with
/// the same key wins. Where it meets a form it leaves to json::parse (an integer beyond 64 bits,
/// a floating value that underflows, a byte-order mark, anything invalid) `read` returns false:
/// false never means that the text is valid or invalid, only that the caller must ask json::parse.
namespace tetherkit::json {

class Tape {
public:
    enum class Kind : std::uint8_t { null, boolean, integer, unsignedInteger, floating, string, array, object };

    /// Where a string's text lies: in the read text, or in the tape's own buffer.
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };

    /// One value. Arrays and objects are followed by their contents; an object's contents are its
    /// members in text order, each a key (a string) followed by its value.
    struct Value {
        Kind kind{};
        bool boolean{};
        bool ownText{};      // a string with escapes, unescaped into the tape's own buffer
        std::uint32_t end{};  // index one past the last value inside this one
        union {
            std::int64_t integer;
            std::uint64_t unsignedInteger;
            double floating;
            Span text;
        };
        Value() : integer(0) {}
    };

    /// Reads `text`, which must stay alive and unchanged while the tape is used. False when the
    /// text is left to json::parse (see above); the tape is then empty.
    bool read(std::string_view text);

    /// The values; the whole text's value is at index 0.
    const Value& operator[](std::uint32_t index) const { return values_[index]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }

    /// The unescaped text of the string at `index`.
    std::string_view string(std::uint32_t index) const {
        const Value& v = values_[index];
        const char* base = v.ownText ? own_.data() : text_.data();
        return {base + v.text.offset, v.text.length};
    }

    /// The value of the member `key` of the object at `index` (the last one when the key repeats),
    /// or nothing.
    std::optional<std::uint32_t> member(std::uint32_t object, std::string_view key) const;

private:
    bool readString(const char*& p, Value& value);
    bool readNumber(const char*& p, Value& value);
    std::uint32_t push(Kind kind);

    std::string_view text_;
    std::vector<Value> values_;
    std::vector<std::uint32_t> open_;  // containers not yet closed, innermost last
    std::string own_;
};

}  // namespace tetherkit::json
