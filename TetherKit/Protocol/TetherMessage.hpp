#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "TetherKit/Protocol/AnnotationCommand.hpp"
#include "TetherKit/Protocol/AppEntry.hpp"
#include "TetherKit/Protocol/AudienceCommand.hpp"
#include "TetherKit/Protocol/MediaKey.hpp"
#include "TetherKit/Protocol/MouseButton.hpp"
#include "TetherKit/Protocol/QuizStatus.hpp"
#include "TetherKit/Protocol/ScreenRequest.hpp"
#include "TetherKit/Protocol/SystemCommand.hpp"
#include "TetherKit/Protocol/TaggedUnion.hpp"
#include "TetherKit/Protocol/WaitingScreenInfo.hpp"
#include "TetherKit/Protocol/Wire.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Json.hpp"

/// The payload of each message case, one record per case, named after the case. A field the
/// wire carries under "_0" (the case's unlabeled value) is the member `value`.
namespace tetherkit::message {

// ---- sent by the phone ----

/// Relative pointer movement.
struct MouseMove {
    static constexpr std::string_view caseName = "mouseMove";
    double dx{};
    double dy{};
    static constexpr auto fields() {
        return std::tuple{wire::field("dx", &MouseMove::dx),
                          wire::field("dy", &MouseMove::dy)};
    }
};

/// Presses (pressed true) or releases a button.
struct MouseButton {
    static constexpr std::string_view caseName = "mouseButton";
    tetherkit::MouseButton value{};
    bool pressed{};
    static constexpr auto fields() {
        return std::tuple{wire::field("_0", &MouseButton::value),
                          wire::field("pressed", &MouseButton::pressed)};
    }
};

/// Clicks a button `count` times.
struct Click {
    static constexpr std::string_view caseName = "click";
    tetherkit::MouseButton value{};
    std::int64_t count{};
    static constexpr auto fields() {
        return std::tuple{wire::field("_0", &Click::value),
                          wire::field("count", &Click::count)};
    }
};

/// Scroll amounts.
struct Scroll {
    static constexpr std::string_view caseName = "scroll";
    double dx{};
    double dy{};
    static constexpr auto fields() {
        return std::tuple{wire::field("dx", &Scroll::dx),
                          wire::field("dy", &Scroll::dy)};
    }
};

/// A virtual key code pressed or released, with modifier flags.
struct Key {
    static constexpr std::string_view caseName = "key";
    std::uint16_t code{};
    bool pressed{};
    std::uint32_t flags{};
    static constexpr auto fields() {
        return std::tuple{wire::field("code", &Key::code),
                          wire::field("pressed", &Key::pressed),
                          wire::field("flags", &Key::flags)};
    }
};

/// Text to type.
struct Text {
    static constexpr std::string_view caseName = "text";
    std::string value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Text::value)}; }
};

/// A media key.
struct Media {
    static constexpr std::string_view caseName = "media";
    MediaKey value{};
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Media::value)}; }
};

/// A system action.
struct System {
    static constexpr std::string_view caseName = "system";
    SystemCommand value{};
    static constexpr auto fields() { return std::tuple{wire::field("_0", &System::value)}; }
};

/// Opens the application with this identifier.
struct LaunchApp {
    static constexpr std::string_view caseName = "launchApp";
    std::string bundleID;
    static constexpr auto fields() { return std::tuple{wire::field("bundleID", &LaunchApp::bundleID)}; }
};

/// Text to paste.
struct PasteText {
    static constexpr std::string_view caseName = "pasteText";
    std::string value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &PasteText::value)}; }
};

/// A key's character with modifier flags.
struct Shortcut {
    static constexpr std::string_view caseName = "shortcut";
    std::string character;
    std::uint32_t flags{};
    static constexpr auto fields() {
        return std::tuple{wire::field("character", &Shortcut::character),
                          wire::field("flags", &Shortcut::flags)};
    }
};

/// Absolute pointer position as fractions of the display.
struct MouseTo {
    static constexpr std::string_view caseName = "mouseTo";
    double x{};
    double y{};
    static constexpr auto fields() { return std::tuple{wire::field("x", &MouseTo::x), wire::field("y", &MouseTo::y)}; }
};

/// Asks for the clipboard text (answered by `clipboard`).
struct RequestClipboard {
    static constexpr std::string_view caseName = "requestClipboard";
    static constexpr auto fields() { return std::tuple{}; }
};

/// New clipboard text.
struct SetClipboard {
    static constexpr std::string_view caseName = "setClipboard";
    std::string value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &SetClipboard::value)}; }
};

/// Starts a file transfer: its identifier, file name and size in bytes.
struct FileBegin {
    static constexpr std::string_view caseName = "fileBegin";
    std::string id;
    std::string name;
    std::int64_t size{};
    static constexpr auto fields() {
        return std::tuple{wire::field("id", &FileBegin::id),
                          wire::field("name", &FileBegin::name),
                          wire::field("size", &FileBegin::size)};
    }
};

/// One numbered chunk of a transfer.
struct FileChunk {
    static constexpr std::string_view caseName = "fileChunk";
    std::string id;
    std::int64_t index{};
    Bytes data;
    static constexpr auto fields() {
        return std::tuple{wire::field("id", &FileChunk::id),
                          wire::field("index", &FileChunk::index),
                          wire::field("data", &FileChunk::data)};
    }
};

/// Ends a file transfer.
struct FileEnd {
    static constexpr std::string_view caseName = "fileEnd";
    std::string id;
    static constexpr auto fields() { return std::tuple{wire::field("id", &FileEnd::id)}; }
};

/// A link to open.
struct OpenURL {
    static constexpr std::string_view caseName = "openURL";
    std::string value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &OpenURL::value)}; }
};

/// Asks for the permissions, the active application, the slide and the show state.
struct RequestSlideInfo {
    static constexpr std::string_view caseName = "requestSlideInfo";
    static constexpr auto fields() { return std::tuple{}; }
};

/// Starts the show.
struct StartPresentation {
    static constexpr std::string_view caseName = "startPresentation";
    static constexpr auto fields() { return std::tuple{}; }
};

/// Covers the screens (true) or uncovers them.
struct Blackout {
    static constexpr std::string_view caseName = "blackout";
    bool value{};
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Blackout::value)}; }
};

/// Asks for the deck's page thumbnails.
struct RequestDeck {
    static constexpr std::string_view caseName = "requestDeck";
    static constexpr auto fields() { return std::tuple{}; }
};

/// Asks for the installed applications (answered by `appList`).
struct RequestApps {
    static constexpr std::string_view caseName = "requestApps";
    static constexpr auto fields() { return std::tuple{}; }
};

/// Pictures of the screen.
struct ScreenRequest {
    static constexpr std::string_view caseName = "screenRequest";
    tetherkit::ScreenRequest value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &ScreenRequest::value)}; }
};

/// JSON text of a list of presentation scripts; travels both ways.
struct Scripts {
    static constexpr std::string_view caseName = "scripts";
    Bytes value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Scripts::value)}; }
};

/// Asks for a script imported from the presentation application.
struct RequestKeynoteScript {
    static constexpr std::string_view caseName = "requestKeynoteScript";
    static constexpr auto fields() { return std::tuple{}; }
};

/// Pictures of the computer's camera.
struct CameraRequest {
    static constexpr std::string_view caseName = "cameraRequest";
    tetherkit::ScreenRequest value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &CameraRequest::value)}; }
};

/// A drawing step.
struct Annotate {
    static constexpr std::string_view caseName = "annotate";
    AnnotationCommand value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Annotate::value)}; }
};

/// Present mode on or off.
struct PresentMode {
    static constexpr std::string_view caseName = "presentMode";
    bool value{};
    static constexpr auto fields() { return std::tuple{wire::field("_0", &PresentMode::value)}; }
};

/// Magnifier position as fractions of the screen, and its magnification.
struct Magnify {
    static constexpr std::string_view caseName = "magnify";
    double x{};
    double y{};
    double scale{};
    static constexpr auto fields() {
        return std::tuple{wire::field("x", &Magnify::x),
                          wire::field("y", &Magnify::y),
                          wire::field("scale", &Magnify::scale)};
    }
};

/// One JPEG picture of the phone's camera and the screen corner to show it in.
struct PhoneCamera {
    static constexpr std::string_view caseName = "phoneCamera";
    Bytes jpeg;
    std::int64_t corner{};
    static constexpr auto fields() {
        return std::tuple{wire::field("jpeg", &PhoneCamera::jpeg),
                          wire::field("corner", &PhoneCamera::corner)};
    }
};

/// The current live caption; the empty text ends captions.
struct Caption {
    static constexpr std::string_view caseName = "caption";
    std::string value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Caption::value)}; }
};

/// A step of the audience features.
struct Audience {
    static constexpr std::string_view caseName = "audience";
    AudienceCommand value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Audience::value)}; }
};

/// The phone's presenter name, and whether it takes control.
struct Presenter {
    static constexpr std::string_view caseName = "presenter";
    std::string name;
    bool takeControl{};
    static constexpr auto fields() {
        return std::tuple{wire::field("name", &Presenter::name),
                          wire::field("takeControl", &Presenter::takeControl)};
    }
};

/// Asks for the drawings as a PDF.
struct ExportAnnotations {
    static constexpr std::string_view caseName = "exportAnnotations";
    static constexpr auto fields() { return std::tuple{}; }
};

/// Shows the waiting screen.
struct WaitingScreen {
    static constexpr std::string_view caseName = "waitingScreen";
    WaitingScreenInfo value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &WaitingScreen::value)}; }
};

/// Closes the waiting screen.
struct CloseWaitingScreen {
    static constexpr std::string_view caseName = "closeWaitingScreen";
    static constexpr auto fields() { return std::tuple{}; }
};

/// Keep-alive; answered by `pong`.
struct Ping {
    static constexpr std::string_view caseName = "ping";
    static constexpr auto fields() { return std::tuple{}; }
};

// ---- sent by the computer ----

/// The computer's name and its protocol version as decimal text.
struct HostInfo {
    static constexpr std::string_view caseName = "hostInfo";
    std::string name;
    std::string version;
    static constexpr auto fields() {
        return std::tuple{wire::field("name", &HostInfo::name),
                          wire::field("version", &HostInfo::version)};
    }
};

/// The installed applications.
struct AppList {
    static constexpr std::string_view caseName = "appList";
    std::vector<AppEntry> value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &AppList::value)}; }
};

/// Width divided by height of the main display.
struct ScreenAspect {
    static constexpr std::string_view caseName = "screenAspect";
    double value{};
    static constexpr auto fields() { return std::tuple{wire::field("_0", &ScreenAspect::value)}; }
};

/// Pointer position as fractions of the captured display.
struct CursorPosition {
    static constexpr std::string_view caseName = "cursorPosition";
    double x{};
    double y{};
    static constexpr auto fields() {
        return std::tuple{wire::field("x", &CursorPosition::x),
                          wire::field("y", &CursorPosition::y)};
    }
};

/// One H.264 access unit (Annex B), its size in pixels, whether it is a key frame, and the pointer as fractions (absent when unknown).
struct VideoFrame {
    static constexpr std::string_view caseName = "videoFrame";
    Bytes value;
    std::int64_t width{};
    std::int64_t height{};
    bool keyframe{};
    std::optional<double> cursorX;
    std::optional<double> cursorY;
    static constexpr auto fields() {
        return std::tuple{wire::field("_0", &VideoFrame::value),
                          wire::field("width", &VideoFrame::width),
                          wire::field("height", &VideoFrame::height),
                          wire::field("keyframe", &VideoFrame::keyframe),
                          wire::field("cursorX", &VideoFrame::cursorX),
                          wire::field("cursorY", &VideoFrame::cursorY)};
    }
};

/// One JPEG picture, its size in pixels, and the pointer as fractions (absent when unknown).
struct ScreenFrame {
    static constexpr std::string_view caseName = "screenFrame";
    Bytes value;
    std::int64_t width{};
    std::int64_t height{};
    std::optional<double> cursorX;
    std::optional<double> cursorY;
    static constexpr auto fields() {
        return std::tuple{wire::field("_0", &ScreenFrame::value),
                          wire::field("width", &ScreenFrame::width),
                          wire::field("height", &ScreenFrame::height),
                          wire::field("cursorX", &ScreenFrame::cursorX),
                          wire::field("cursorY", &ScreenFrame::cursorY)};
    }
};

/// JSON text of a list holding the imported script; empty when there is none.
struct KeynoteScript {
    static constexpr std::string_view caseName = "keynoteScript";
    Bytes value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &KeynoteScript::value)}; }
};

/// One JPEG picture of the camera and its size in pixels.
struct CameraFrame {
    static constexpr std::string_view caseName = "cameraFrame";
    Bytes value;
    std::int64_t width{};
    std::int64_t height{};
    static constexpr auto fields() {
        return std::tuple{wire::field("_0", &CameraFrame::value),
                          wire::field("width", &CameraFrame::width),
                          wire::field("height", &CameraFrame::height)};
    }
};

/// The clipboard text.
struct Clipboard {
    static constexpr std::string_view caseName = "clipboard";
    std::string value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Clipboard::value)}; }
};

/// The computer's hardware addresses for waking it.
struct WakeInfo {
    static constexpr std::string_view caseName = "wakeInfo";
    std::vector<std::string> macs;
    static constexpr auto fields() { return std::tuple{wire::field("macs", &WakeInfo::macs)}; }
};

/// Current slide (from 1; 0 when no presentation answered), slide count and presenter notes.
struct SlideInfo {
    static constexpr std::string_view caseName = "slideInfo";
    std::int64_t number{};
    std::int64_t total{};
    std::string notes;
    static constexpr auto fields() {
        return std::tuple{wire::field("number", &SlideInfo::number),
                          wire::field("total", &SlideInfo::total),
                          wire::field("notes", &SlideInfo::notes)};
    }
};

/// How to reach the computer through the relay.
struct RelayCredentials {
    static constexpr std::string_view caseName = "relayCredentials";
    std::string url;
    std::string room;
    std::string token;
    static constexpr auto fields() {
        return std::tuple{wire::field("url", &RelayCredentials::url),
                          wire::field("room", &RelayCredentials::room),
                          wire::field("token", &RelayCredentials::token)};
    }
};

/// A sentence for the user.
struct Notice {
    static constexpr std::string_view caseName = "notice";
    std::string value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &Notice::value)}; }
};

/// The deck's file name and page count.
struct DeckBegin {
    static constexpr std::string_view caseName = "deckBegin";
    std::string name;
    std::int64_t count{};
    static constexpr auto fields() {
        return std::tuple{wire::field("name", &DeckBegin::name),
                          wire::field("count", &DeckBegin::count)};
    }
};

/// Whether input control and screen capture are allowed.
struct Permissions {
    static constexpr std::string_view caseName = "permissions";
    bool control{};
    bool screen{};
    static constexpr auto fields() {
        return std::tuple{wire::field("control", &Permissions::control),
                          wire::field("screen", &Permissions::screen)};
    }
};

/// Whether the slideshow is playing.
struct ShowState {
    static constexpr std::string_view caseName = "showState";
    bool playing{};
    static constexpr auto fields() { return std::tuple{wire::field("playing", &ShowState::playing)}; }
};

/// One page's thumbnail, numbered from 1.
struct DeckSlide {
    static constexpr std::string_view caseName = "deckSlide";
    std::int64_t index{};
    Bytes jpeg;
    static constexpr auto fields() {
        return std::tuple{wire::field("index", &DeckSlide::index),
                          wire::field("jpeg", &DeckSlide::jpeg)};
    }
};

/// The audience page's address; empty when its server failed.
struct AudienceInfo {
    static constexpr std::string_view caseName = "audienceInfo";
    std::string url;
    static constexpr auto fields() { return std::tuple{wire::field("url", &AudienceInfo::url)}; }
};

/// One question from the audience.
struct AudienceQuestion {
    static constexpr std::string_view caseName = "audienceQuestion";
    std::string id;
    std::string text;
    std::string author;
    static constexpr auto fields() {
        return std::tuple{wire::field("id", &AudienceQuestion::id),
                          wire::field("text", &AudienceQuestion::text),
                          wire::field("author", &AudienceQuestion::author)};
    }
};

/// Votes per poll option.
struct PollResults {
    static constexpr std::string_view caseName = "pollResults";
    std::vector<std::int64_t> votes;
    static constexpr auto fields() { return std::tuple{wire::field("votes", &PollResults::votes)}; }
};

/// The presenters seen recently, sorted, and the one in control (empty when none).
struct Presenters {
    static constexpr std::string_view caseName = "presenters";
    std::vector<std::string> names;
    std::string controller;
    static constexpr auto fields() {
        return std::tuple{wire::field("names", &Presenters::names),
                          wire::field("controller", &Presenters::controller)};
    }
};

/// The frontmost application's identifier; empty when unknown.
struct ActiveApp {
    static constexpr std::string_view caseName = "activeApp";
    std::string bundleID;
    static constexpr auto fields() { return std::tuple{wire::field("bundleID", &ActiveApp::bundleID)}; }
};

/// Reaction counts, in the order of `AudienceReactions::allowed`.
struct ReactionCounts {
    static constexpr std::string_view caseName = "reactionCounts";
    std::vector<std::int64_t> value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &ReactionCounts::value)}; }
};

/// The state of the quiz.
struct QuizStatus {
    static constexpr std::string_view caseName = "quizStatus";
    tetherkit::QuizStatus value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &QuizStatus::value)}; }
};

/// The caption languages the audience asked for.
struct CaptionLanguages {
    static constexpr std::string_view caseName = "captionLanguages";
    std::vector<std::string> value;
    static constexpr auto fields() { return std::tuple{wire::field("_0", &CaptionLanguages::value)}; }
};

/// Answer to `ping`.
struct Pong {
    static constexpr std::string_view caseName = "pong";
    static constexpr auto fields() { return std::tuple{}; }
};

using Payload = std::variant<MouseMove, MouseButton, Click, Scroll, Key, Text, Media, System, LaunchApp, PasteText,
                             Shortcut, MouseTo, RequestClipboard, SetClipboard, FileBegin, FileChunk, FileEnd,
                             OpenURL, RequestSlideInfo, StartPresentation, Blackout, RequestDeck, RequestApps,
                             ScreenRequest, Scripts, RequestKeynoteScript, CameraRequest, Annotate, PresentMode,
                             Magnify, PhoneCamera, Caption, Audience, Presenter, ExportAnnotations, WaitingScreen,
                             CloseWaitingScreen, Ping, HostInfo, AppList, ScreenAspect, CursorPosition, VideoFrame,
                             ScreenFrame, KeynoteScript, CameraFrame, Clipboard, WakeInfo, SlideInfo,
                             RelayCredentials, Notice, DeckBegin, Permissions, ShowState, DeckSlide, AudienceInfo,
                             AudienceQuestion, PollResults, Presenters, ActiveApp, ReactionCounts, QuizStatus,
                             CaptionLanguages, Pong>;

}  // namespace tetherkit::message

namespace tetherkit {

/// The one message of the link between the phone and the computer, in both directions: one of
/// 64 cases, each with its payload record from `message`. A value is immutable and owns its
/// payload. After the handshake every sealed frame holds the JSON text of exactly one message.
///
/// `TetherMessage m = message::Ping{};` builds one; `m.kind()` gives its case, `m.is<T>()` and
/// `m.getIf<T>()` read it, and behaviour that depends on the message is a switch over `Case`.
class TetherMessage : public TaggedUnion<TetherMessage> {
public:
    using Payload = message::Payload;
    static constexpr std::string_view typeName = "TetherMessage";

    /// The cases in declaration order: the first 38 are sent by the phone, the last 26 by the
    /// computer (`scripts` travels both ways).
    enum class Case {
        mouseMove,
        mouseButton,
        click,
        scroll,
        key,
        text,
        media,
        system,
        launchApp,
        pasteText,
        shortcut,
        mouseTo,
        requestClipboard,
        setClipboard,
        fileBegin,
        fileChunk,
        fileEnd,
        openURL,
        requestSlideInfo,
        startPresentation,
        blackout,
        requestDeck,
        requestApps,
        screenRequest,
        scripts,
        requestKeynoteScript,
        cameraRequest,
        annotate,
        presentMode,
        magnify,
        phoneCamera,
        caption,
        audience,
        presenter,
        exportAnnotations,
        waitingScreen,
        closeWaitingScreen,
        ping,
        hostInfo,
        appList,
        screenAspect,
        cursorPosition,
        videoFrame,
        screenFrame,
        keynoteScript,
        cameraFrame,
        clipboard,
        wakeInfo,
        slideInfo,
        relayCredentials,
        notice,
        deckBegin,
        permissions,
        showState,
        deckSlide,
        audienceInfo,
        audienceQuestion,
        pollResults,
        presenters,
        activeApp,
        reactionCounts,
        quizStatus,
        captionLanguages,
        pong
    };

    template <class T>
        requires wire::Alternative<T, Payload>
    TetherMessage(T payload) : payload_(std::move(payload)) {}

    Case kind() const noexcept { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }

    /// Same case and equal payloads: floating fields numerically (0.0 equals -0.0, NaN equals
    /// nothing), texts by canonical equivalence, lists element by element, two absent
    /// optionals equal, payload types by their own equality.
    friend bool operator==(const TetherMessage& a, const TetherMessage& b);

private:
    Payload payload_;
};

/// The case's JSON key, spelled exactly like the enumerator.
std::string_view caseName(TetherMessage::Case kind);

/// The case whose name is `text` (case-sensitive; canonically equivalent texts match), or
/// nothing for any other text.
std::optional<TetherMessage::Case> caseNamed(std::string_view text);

/// The JSON keys of the case's payload, in field order ("_0" for an unlabeled value).
std::span<const std::string_view> payloadKeys(TetherMessage::Case kind);

/// The key of the case's payload that `text` names, or nothing for a text outside the list.
std::optional<std::string_view> payloadKey(TetherMessage::Case kind, std::string_view text);

/// The message's JSON value: {"<case>": {<payload fields>}}. Absent optionals are left out.
/// Throws json::EncodeError when a floating field is NaN or infinite; nothing is produced then.
json::Json encodeMessage(const TetherMessage& message);

/// Reads one message from a parsed JSON value. Members whose key is no case name are ignored;
/// zero or several case names fail with "Invalid number of keys found, expected one.". Any
/// other mismatch in the payload fails the whole message (json::DecodeError).
TetherMessage decodeMessage(const json::Json& value);

/// The message's JSON text, written straight from the message: the same text as
/// json::dump(encodeMessage(message)), with byte fields' base64 written in place. Throws
/// json::EncodeError where encodeMessage does; nothing is produced then.
std::string encodeMessageText(const TetherMessage& message);

/// Reads one message from its JSON text: the same message, and for a text that fails the same
/// json::DecodeError, as decodeMessage(json::parse(text)). Byte fields are decoded from their
/// place in the text, without a copy of their base64 on the way.
TetherMessage decodeMessageText(std::string_view text);

}  // namespace tetherkit
