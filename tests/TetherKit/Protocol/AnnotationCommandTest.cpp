/*
 * Checks the JSON form, the decoding rules and the equality of annotation commands. A command is
 * an object with one recognised case name, whose value is again an object holding the fields; a
 * field without a name of its own sits under "_0". Texts enter through json::parse and
 * wire::decode, and commands leave through wire::encode. The decodeError helper turns the outcome
 * of a decode into a string, so that tables of bad texts can be checked in one loop.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "TetherKit/Protocol/AnnotationCommand.hpp"
#include "TetherKit/Protocol/Wire.hpp"

using namespace tetherkit;
using json::Json;
using Command = AnnotationCommand;

namespace {

Command decodeText(std::string_view text) { return wire::decode<Command>(json::parse(text)); }

// Returns the message of the DecodeError, or the word "decoded" when nothing was thrown. An
// exception of another type is not caught here and fails the running test.
std::string decodeError(std::string_view text) {
    try {
        decodeText(text);
    } catch (const json::DecodeError& e) {
        return e.what();
    }
    return "decoded";
}

// Shared by the form table and the equality test, which change copies of it. Its values match the
// upsert text below field by field, with the empty text and the false flag written out as well.
const AnnotationObject arrow{"s1", AnnotationObject::Kind::arrow, 0.1, 0.1, 0.3, 0.2, AnnotationColor::yellow, 2, "", 24,
                             false};

TEST(AnnotationCommand, TheEightForms) {
    struct Form {
        Command command;
        Command::Case kind;
        const char* json;
    };
    // Each row ties a command to its case and its exact JSON. The upsert row is one text made of
    // two adjacent literals, so no comma may be put between them.
    const Form forms[] = {
        {Command::Begin{{AnnotationKind::pen, AnnotationColor::red, 3}, 0.25, 0.5}, Command::Case::begin,
         R"({"begin":{"_0":{"kind":"pen","color":"red","width":3},"x":0.25,"y":0.5}})"},
        {Command::Move{0.26, 0.51}, Command::Case::move, R"({"move":{"x":0.26,"y":0.51}})"},
        {Command::End{}, Command::Case::end, R"({"end":{}})"},
        {Command::Undo{}, Command::Case::undo, R"({"undo":{}})"},
        {Command::Clear{}, Command::Case::clear, R"({"clear":{}})"},
        {Command::Close{}, Command::Case::close, R"({"close":{}})"},
        {Command::Upsert{arrow}, Command::Case::upsert,
         R"({"upsert":{"_0":{"id":"s1","kind":"arrow","x":0.1,"y":0.1,"w":0.3,"h":0.2,"color":"yellow",)"
         R"("lineWidth":2,"text":"","fontSize":24,"filled":false}}})"},
        {Command::Remove{"s1"}, Command::Case::remove, R"({"remove":{"id":"s1"}})"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.json);
        EXPECT_EQ(form.command.kind(), form.kind);
        // Encoding and decoding are checked apart, each against the literal. A round trip alone
        // would pass if both directions used the same wrong key.
        EXPECT_EQ(wire::encode(form.command), json::parse(form.json));
        EXPECT_EQ(decodeText(form.json), form.command);
    }
}

TEST(AnnotationCommand, Decoding) {
    // Members that are not case names do not count, and neither do unknown members inside a
    // payload.
    EXPECT_EQ(decodeText(R"({"end":{},"note":1})"), Command(Command::End{}));
    EXPECT_EQ(decodeText(R"({"end":{"x":1}})"), Command(Command::End{}));
    // The rule counts recognised names: two of them fail, and so does none. "End" is not
    // recognised because of its capital, which leaves a count of zero.
    EXPECT_EQ(decodeError(R"({"end":{},"undo":{}})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeError(R"({})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeError(R"({"End":{}})"), "Invalid number of keys found, expected one.");
    // A whole-number coordinate is a floating value.
    const Command begin = decodeText(R"({"begin":{"_0":{"kind":"pen","color":"red","width":3},"x":1,"y":0}})");
    // Stops the test here if the case is wrong, since the next line dereferences the pointer.
    ASSERT_NE(begin.getIf<Command::Begin>(), nullptr);
    EXPECT_EQ(begin.getIf<Command::Begin>()->x, 1.0);

    // Each text breaks one rule: a missing field, an unknown or wrongly cased enum name, a payload
    // that is not an object, a value of the wrong type, or no outer object at all.
    for (const char* bad : {
             R"({"begin":{"_0":{"kind":"pen","color":"red","width":3},"x":0.5}})",       // "y" is required
             R"({"begin":{"_0":{"kind":"marker","color":"red","width":3},"x":0.5,"y":0.5}})",
             R"({"begin":{"_0":{"kind":"pen","color":"Red","width":3},"x":0.5,"y":0.5}})",
             R"({"begin":{"_0":{"kind":"pen","color":"red"},"x":0.5,"y":0.5}})",
             R"({"begin":{"x":0.5,"y":0.5}})",
             R"({"end":null})", R"({"end":true})", R"({"end":[]})",
             R"({"move":{"x":"0.5","y":0.5}})",
             R"({"remove":{}})", R"({"remove":{"id":7}})",
             R"({"upsert":{"_0":{"id":"s1","kind":"arrow","x":0.1,"y":0.1,"w":0.3,"h":0.2,"color":"yellow",)"
             R"("lineWidth":2,"text":"","fontSize":24}}})",                                // no "filled"
             R"({"upsert":{"_0":{"id":"s1","kind":"star","x":0.1,"y":0.1,"w":0.3,"h":0.2,"color":"yellow",)"
             R"("lineWidth":2,"text":"","fontSize":24,"filled":false}}})",
             R"("end")",
         }) {
        EXPECT_NE(decodeError(bad), "decoded") << bad;
    }
}

TEST(AnnotationCommand, Equality) {
    AnnotationObject other = arrow;
    other.text = "x";
    EXPECT_NE(Command(Command::Upsert{arrow}), Command(Command::Upsert{other}));
    EXPECT_EQ(Command(Command::Upsert{arrow}), Command(Command::Upsert{arrow}));
    EXPECT_EQ(Command(Command::Remove{"s1"}), Command(Command::Remove{"s1"}));
    EXPECT_NE(Command(Command::Remove{"s1"}), Command(Command::Remove{"s2"}));
    EXPECT_NE(Command(Command::End{}), Command(Command::Undo{}));
    EXPECT_NE(Command(Command::Clear{}), Command(Command::Close{}));

    const AnnotationTool pen{AnnotationKind::pen, AnnotationColor::red, 3};
    EXPECT_EQ(pen, (AnnotationTool{AnnotationKind::pen, AnnotationColor::red, 3.0}));
    EXPECT_NE(pen, (AnnotationTool{AnnotationKind::highlighter, AnnotationColor::red, 3}));
    EXPECT_NE(pen, (AnnotationTool{AnnotationKind::pen, AnnotationColor::black, 3}));
    // The commands differ only in the tool's width, 3 against 4, so equality has to reach into the
    // nested tool.
    EXPECT_NE(Command(Command::Begin{pen, 0, 0}),
              Command(Command::Begin{{AnnotationKind::pen, AnnotationColor::red, 4}, 0, 0}));
    EXPECT_EQ(Command(Command::Move{0.0, 1}), Command(Command::Move{-0.0, 1}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Command withNaN = Command::Move{nan, 0};
    // NaN is unequal to itself, and the command and the object must keep that rule. A shortcut
    // that calls two operands equal because they share an address would break it.
    EXPECT_NE(withNaN, withNaN);
    AnnotationObject nanShape = arrow;
    nanShape.fontSize = nan;
    EXPECT_NE(nanShape, nanShape);
    // JSON has no NaN, so one bad number deep inside the object must make the whole encoding
    // throw.
    EXPECT_THROW(wire::encode(Command(Command::Upsert{nanShape})), json::EncodeError);
}

}  // namespace
