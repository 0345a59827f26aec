#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "TetherKit/Protocol/AnnotationObject.hpp"
#include "TetherKit/Protocol/AnnotationTool.hpp"
#include "TetherKit/Protocol/TaggedUnion.hpp"
#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// One drawing step of the phone on the presenter's slides. Stroke points are fractions of the
/// drawing area's width and height, from its left and top edges.
class AnnotationCommand : public TaggedUnion<AnnotationCommand> {
public:
    /// Starts a stroke with this tool at (x, y).
    struct Begin {
        static constexpr std::string_view caseName = "begin";
        AnnotationTool value;
        double x{};
        double y{};
        static constexpr auto fields() {
            return std::tuple{wire::field("_0", &Begin::value), wire::field("x", &Begin::x), wire::field("y", &Begin::y)};
        }
    };
    /// Adds (x, y) to the current stroke.
    struct Move {
        static constexpr std::string_view caseName = "move";
        double x{};
        double y{};
        static constexpr auto fields() { return std::tuple{wire::field("x", &Move::x), wire::field("y", &Move::y)}; }
    };
    /// Finishes the current stroke.
    struct End {
        static constexpr std::string_view caseName = "end";
        static constexpr auto fields() { return std::tuple{}; }
    };
    /// Removes the last finished stroke.
    struct Undo {
        static constexpr std::string_view caseName = "undo";
        static constexpr auto fields() { return std::tuple{}; }
    };
    /// Clears the drawing.
    struct Clear {
        static constexpr std::string_view caseName = "clear";
        static constexpr auto fields() { return std::tuple{}; }
    };
    /// Closes the drawing overlay.
    struct Close {
        static constexpr std::string_view caseName = "close";
        static constexpr auto fields() { return std::tuple{}; }
    };
    /// Inserts the shape, or replaces the shape with the same id.
    struct Upsert {
        static constexpr std::string_view caseName = "upsert";
        AnnotationObject value;
        static constexpr auto fields() { return std::tuple{wire::field("_0", &Upsert::value)}; }
    };
    /// Removes the shape with this id.
    struct Remove {
        static constexpr std::string_view caseName = "remove";
        std::string id;
        static constexpr auto fields() { return std::tuple{wire::field("id", &Remove::id)}; }
    };

    using Payload = std::variant<Begin, Move, End, Undo, Clear, Close, Upsert, Remove>;
    enum class Case { begin, move, end, undo, clear, close, upsert, remove };
    static constexpr std::string_view typeName = "AnnotationCommand";

    template <class T>
        requires wire::Alternative<T, Payload>
    AnnotationCommand(T payload) : payload_(std::move(payload)) {}

    Case kind() const noexcept { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }

    /// Same case and equal payloads (tool, points, shapes, ids).
    friend bool operator==(const AnnotationCommand& a, const AnnotationCommand& b);

private:
    Payload payload_;
};

}  // namespace tetherkit
