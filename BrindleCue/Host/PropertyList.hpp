#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TetherKit/Support/Bytes.hpp"

/// A small writer of binary property lists (format "bplist00"), enough for the automation
/// application's workflow files: Booleans, integers, UTF-8 strings, arrays and dictionaries.
namespace brindlecue::plist {

struct Value;
using Array = std::vector<Value>;
/// Keys in the order given; written in that order.
using Dictionary = std::vector<std::pair<std::string, Value>>;

struct Value {
    std::variant<bool, std::int64_t, std::string, Array, Dictionary> content;

    Value(bool v) : content(v) {}
    Value(std::int64_t v) : content(v) {}
    Value(int v) : content(static_cast<std::int64_t>(v)) {}
    Value(std::string v) : content(std::move(v)) {}
    Value(const char* v) : content(std::string(v)) {}
    Value(Array v) : content(std::move(v)) {}
    Value(Dictionary v) : content(std::move(v)) {}
};

/// The binary form of `root`; none when a string is not valid UTF-8.
std::optional<tetherkit::Bytes> writeBinary(const Value& root);

}  // namespace brindlecue::plist
