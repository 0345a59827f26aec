/*
 * Writes a value tree in the binary property list format. add gives each value an index in
 * objects_, and the matching encode overload fills that object, calling add again for the members
 * of a container. References stay plain indexes until finish, because their width depends on the
 * final number of objects. A Writer serves one tree: the root is added first, then finish is
 * called once. A string that is not valid UTF-8 makes the whole write fail.
 */
#include "BrindleCue/Host/PropertyList.hpp"

#include <algorithm>

#include "TetherKit/Support/Text.hpp"

namespace brindlecue::plist {
namespace {

/// Flattens the tree into the object table: every value gets an index, containers refer to
/// their members by index.
class Writer {
public:
    // The index is taken before encoding, so a container comes before its members. Objects are
    // addressed by index, not by reference, because nested calls grow objects_ and may move its
    // elements.
    bool add(const Value& value, std::size_t& index) {
        index = objects_.size();
        objects_.emplace_back();
        return std::visit([&](const auto& v) { return encode(v, index); }, value.content);
    }

    std::optional<tetherkit::Bytes> finish() {
        const std::size_t count = objects_.size();
        const int refSize = bytesFor(count);
        tetherkit::Bytes out = tetherkit::toBytes("bplist00");
        std::vector<std::uint64_t> offsets;
        for (auto& object : objects_) {
            // Offsets count from the start of the output, header included, so the first object is
            // at 8.
            offsets.push_back(out.size());
            for (auto& part : object) {
                if (part.isRef) putBigEndian(out, part.ref, refSize);
                else out.push_back(part.byte);
            }
        }
        const std::uint64_t tableOffset = out.size();
        // The table lies behind all objects, so a width that holds its own offset holds theirs
        // too.
        const int offsetSize = bytesFor(tableOffset);
        for (auto offset : offsets) putBigEndian(out, offset, offsetSize);
        // The trailer is 32 bytes: six zeros, the two widths and three 8-byte numbers. Readers
        // locate it from the end of the data, so nothing may follow it.
        for (int i = 0; i < 6; ++i) out.push_back(std::byte{0});
        out.push_back(static_cast<std::byte>(offsetSize));
        out.push_back(static_cast<std::byte>(refSize));
        putBigEndian(out, count, 8);
        // The index of the root object, which is 0 because the root is added first.
        putBigEndian(out, 0, 8);
        putBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    /// One byte of an object, or a reference to another object (its size known only at the end).
    struct Part {
        bool isRef = false;
        std::byte byte{};
        std::uint64_t ref = 0;
    };

    static int bytesFor(std::uint64_t value) {
        if (value <= 0xFF) return 1;
        if (value <= 0xFFFF) return 2;
        if (value <= 0xFFFFFFFF) return 4;
        return 8;
    }

    static void putBigEndian(tetherkit::Bytes& out, std::uint64_t value, int size) {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    }

    void byte(std::size_t index, unsigned value) { objects_[index].push_back(Part{false, static_cast<std::byte>(value), 0}); }
    void ref(std::size_t index, std::size_t target) { objects_[index].push_back(Part{true, {}, target}); }

    /// Integer object: 1, 2 or 4 bytes unsigned, 8 bytes signed.
    void integer(std::size_t index, std::int64_t value) {
        // Shorter sizes are read as unsigned, so a negative number needs all 8 bytes. 200 becomes
        // 10 C8, and -1 becomes 13 followed by eight FF bytes.
        int size = value < 0 ? 8 : bytesFor(static_cast<std::uint64_t>(value));
        int power = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
        byte(index, 0x10u | static_cast<unsigned>(power));
        auto bits = static_cast<std::uint64_t>(value);
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) byte(index, static_cast<unsigned>((bits >> shift) & 0xFF));
    }

    /// Marker with its count: in the low nibble, or 0xF and an integer object inline.
    void marker(std::size_t index, unsigned type, std::size_t count) {
        // 15 itself does not fit in the nibble, where 0xF announces a separate count. An ASCII
        // string of 20 characters starts with 5F 10 14.
        if (count < 15) {
            byte(index, type | static_cast<unsigned>(count));
            return;
        }
        byte(index, type | 0x0F);
        integer(index, static_cast<std::int64_t>(count));
    }

    bool encode(bool value, std::size_t index) {
        byte(index, value ? 0x09 : 0x08);
        return true;
    }
    bool encode(std::int64_t value, std::size_t index) {
        integer(index, value);
        return true;
    }
    bool encode(const std::string& value, std::size_t index) {
        // Must come before toUTF16, which reads continuation bytes without checking for them.
        if (!tetherkit::text::isValidUTF8(value)) return false;
        bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            marker(index, 0x50, value.size());
            for (char c : value) byte(index, static_cast<unsigned char>(c));
            return true;
        }
        std::u16string units = toUTF16(value);
        // The count is in UTF-16 units, not bytes or characters; a surrogate pair counts as two.
        marker(index, 0x60, units.size());
        for (char16_t unit : units) {
            byte(index, unit >> 8);
            byte(index, unit & 0xFF);
        }
        return true;
    }
    bool encode(const Array& array, std::size_t index) {
        std::vector<std::size_t> members;
        for (const auto& member : array) {
            std::size_t at = 0;
            // Members write into their own objects, so this object's marker can wait until all of
            // them have an index.
            if (!add(member, at)) return false;
            members.push_back(at);
        }
        marker(index, 0xA0, members.size());
        for (auto at : members) ref(index, at);
        return true;
    }
    bool encode(const Dictionary& dictionary, std::size_t index) {
        std::vector<std::size_t> keys;
        std::vector<std::size_t> values;
        for (const auto& [key, value] : dictionary) {
            std::size_t at = 0;
            if (!add(Value(key), at)) return false;
            keys.push_back(at);
            if (!add(value, at)) return false;
            values.push_back(at);
        }
        marker(index, 0xD0, keys.size());
        // All key references come before all value references, in the same order: the reader pairs
        // the first key with the first value, and so on.
        for (auto at : keys) ref(index, at);
        for (auto at : values) ref(index, at);
        return true;
    }

    static std::u16string toUTF16(const std::string& text) {
        std::u16string out;
        for (std::size_t i = 0; i < text.size();) {
            auto lead = static_cast<unsigned char>(text[i]);
            char32_t code = 0;
            // The lead byte alone gives the length, which holds only for valid UTF-8.
            int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
            for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += static_cast<std::size_t>(length);
            if (code >= 0x10000) {
                // Splits the 20 remaining bits into two surrogates: U+1F600 leaves 0xF600, which
                // gives D83D and DE00.
                code -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(code));
            }
        }
        return out;
    }

    std::vector<std::vector<Part>> objects_;
};

}  // namespace

std::optional<tetherkit::Bytes> writeBinary(const Value& root) {
    Writer writer;
    std::size_t index = 0;
    // On failure the partly filled writer is dropped, so no incomplete list gets out.
    if (!writer.add(root, index)) return std::nullopt;
    return writer.finish();
}

}  // namespace brindlecue::plist
