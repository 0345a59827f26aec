// The tape reader against json::parse on any text: whatever the tape reads, json::parse reads
// too, into the same values of the same kinds (a repeated key keeping its last value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/JsonTape.hpp"

using namespace tetherkit;
using json::Json;
using json::Tape;

namespace {

// The tape is flat: a value's `end` is the index just past everything inside it, so going from a
// child to its `end` skips nested values. For [1,[2],3] the root is at 0, and its loop visits 1, 2
// and 4, leaving index 3 to the recursive call.
Json toJson(const Tape& tape, std::uint32_t at) {
    const Tape::Value& v = tape[at];
    switch (v.kind) {
        case Tape::Kind::null: return nullptr;
        case Tape::Kind::boolean: return v.boolean;
        case Tape::Kind::integer: return v.integer;
        case Tape::Kind::unsignedInteger: return v.unsignedInteger;
        case Tape::Kind::floating: return v.floating;
        case Tape::Kind::string: return std::string(tape.string(at));
        case Tape::Kind::array: {
            Json array = Json::array();
            for (std::uint32_t i = at + 1; i < v.end; i = tape[i].end) array.push_back(toJson(tape, i));
            return array;
        }
        case Tape::Kind::object: {
            Json object = Json::object();
            // A key and its value are neighbours, so the next key starts where the value ends.
            // Assigning through [] lets a repeated key overwrite the earlier value.
            for (std::uint32_t i = at + 1; i < v.end; i = tape[i + 1].end)
                object[std::string(tape.string(i))] = toJson(tape, i + 1);
            return object;
        }
    }
    std::abort();
}

bool identical(const Json& a, const Json& b) {
    // Kinds are compared first because == on Json converts between number types and would accept 1
    // for 1.0.
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) {
        double x = a.get<double>();
        double y = b.get<double>();
        // Comparing bits tells -0.0 from 0.0, which == would not.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (a.is_array() || a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (a.is_object() && i.key() != j.key()) return false;
            if (!identical(*i, *j)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Tape tape;
    // The check runs one way: text the tape refuses is not tried on json::parse.
    if (!tape.read(text)) return 0;
    if (tape.size() == 0 || tape[0].end != tape.size()) std::abort();
    // With exceptions off, a refusal comes back as a discarded value, which the next line turns
    // into an abort.
    Json reference = Json::parse(text.begin(), text.end(), nullptr, false);
    if (reference.is_discarded()) std::abort();
    if (!identical(toJson(tape, 0), reference)) std::abort();
    return 0;
}
