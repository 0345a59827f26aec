#pragma once

// The presenter home page's rules, as pure functions over plain values: the readiness rows and
// their count, the presentation file's lines and symbol, and the script tiles' subtitles.

#include <optional>
#include <string>
#include <vector>

#include "TetherKit/Scripts/Script.hpp"

namespace brindlecue {

/// What the readiness checklist reads.
struct ReadinessState {
    bool trusted = false;           // input control (an X display with XTEST)
    bool canCaptureScreen = false;  // a display that can be captured
    bool focusReady = false;        // both Do Not Disturb shortcuts installed
    std::string audienceURL;        // the audience page's address; "" when it cannot be reached

    friend bool operator==(const ReadinessState&, const ReadinessState&) = default;
};

struct ReadinessRow {
    enum class Action { none, accessibility, screenRecording, focusShortcuts };

    std::string symbol;
    bool ready = false;
    std::string title;
    std::string subtitle;
    /// The button's title; none for a row without a button.
    std::optional<std::string> actionTitle;
    Action action = Action::none;

    friend bool operator==(const ReadinessRow&, const ReadinessRow&) = default;
};

/// The four rows in their order: input control, screen, Do Not Disturb, the audience.
std::vector<ReadinessRow> readinessRows(const ReadinessState& state);
/// How many of the four are ready, 0 to 4.
int readyCount(const ReadinessState& state);
/// "Tudo pronto" at 4, else the count followed by "/4".
std::string readinessBadge(int count);

/// The presentation card's symbol for a chosen file, by its extension in lower case.
std::string deckSymbol(const std::string& path);
/// The file's last path component without its extension.
std::string deckDisplayName(const std::string& path);
/// The file's extension in upper case; "" without one.
std::string deckKind(const std::string& path);

/// "<n> slides" (every slide, hidden ones included), with " · <m> min" when `withMinutes` and
/// the planned minutes of the visible slides add up to more than 0 (rounded as printf's %.0f).
std::string slideCountLine(const tetherkit::Script& script, bool withMinutes);
/// The script's name, "Sem nome" when it is empty.
std::string scriptTitle(const tetherkit::Script& script);

}  // namespace brindlecue
