/*
 * Asks the running presentation applications for their slide and play state by script, and reads
 * the network interfaces' hardware addresses from sysfs. Both script paths, runAppleScript and
 * runSlideInfoScript, take the same process-wide lock, which is not recursive: a caller that
 * already holds it must not call them or the probes built on them. Slide answers come back as text
 * and pass through parseUnlocked into a SlideInfo message. PresentationProbes adds no logic; it
 * forwards to the free functions with the runner, workspace and path it holds.
 */
#include "BrindleCue/Host/SlideProbes.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <tuple>
#include <set>
#include <utility>

#include "BrindleCue/Host/PresentationScripts.hpp"

namespace brindlecue {
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

/// An optional sign, then decimal digits only; none on anything else or on overflow.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Checked after one sign is removed, so a lone "-" and "+-5" are both refused.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // The magnitude is parsed unsigned because the negative range reaches one further than the
    // positive one. For "-9223372036854775808" it is limit + 1, which does not fit in int64_t and
    // so cannot be converted and negated; the minimum is returned directly.
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > limit) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > limit + 1) return std::nullopt;
    return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// Takes no lock itself, so runSlideInfoScript can call it while holding appleScriptLock.
// "3||12||a||b" splits into four parts and gives number 3, total 12 and notes "a||b".
std::optional<TetherMessage> parseUnlocked(std::string_view text) {
    constexpr std::string_view separator = "||";
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    if (parts.size() < 3) return std::nullopt;
    auto number = parseInteger(parts[0]);
    if (!number || *number <= 0) return std::nullopt;
    std::int64_t total = parseInteger(parts[1]).value_or(0);
    std::string notes(parts[2]);
    // The split also cut the notes wherever they contain the separator; putting it back between
    // the later parts restores them unchanged.
    for (std::size_t i = 3; i < parts.size(); ++i) {
        notes += separator;
        notes += parts[i];
    }
    return TetherMessage(message::SlideInfo{*number, total, std::move(notes)});
}

/// Keynote first, unless PowerPoint is frontmost.
std::array<std::pair<std::string_view, std::string>, 2> slideInfoScripts(const std::optional<std::string>& frontmost) {
    std::array<std::pair<std::string_view, std::string>, 2> table{
        std::pair{presentation::keynoteID, presentation::keynoteSlideInfoScript()},
        std::pair{presentation::powerPointID, presentation::powerPointSlideInfoScript()}};
    // With no frontmost application known the comparison is false, and the order stays as built.
    if (frontmost == presentation::powerPointID) std::swap(table[0], table[1]);
    return table;
}

// Applications that may be showing slides themselves. While one of them is frontmost,
// presentationPlayingState gives no answer instead of false.
constexpr std::array<std::string_view, 7> viewerIDs{
    "com.apple.Preview",   "com.google.Chrome",          "com.apple.Safari", "org.mozilla.firefox",
    "com.microsoft.edgemac", "company.thebrowser.Browser", "com.brave.Browser"};

std::optional<std::string> readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // Leading blanks stay. An empty file gives none, while a file whose first line is blank gives
    // an empty string.
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

}  // namespace

std::mutex& appleScriptLock() {
    // Created on the first call, and the language makes that initialization safe when several
    // threads arrive at once.
    static std::mutex lock;
    return lock;
}

std::optional<std::string> runAppleScript(ScriptRunner& runner, const std::string& source) {
    std::scoped_lock hold(appleScriptLock());
    return runner.run(source);
}

std::optional<TetherMessage> parseSlideInfo(std::string_view text) { return parseUnlocked(text); }

std::optional<TetherMessage> runSlideInfoScript(ScriptRunner& runner, const std::string& source) {
    // Locked here and not through runAppleScript, so that the parsing is covered too. Calling
    // runAppleScript from inside this scope would lock the same mutex twice on one thread.
    std::scoped_lock hold(appleScriptLock());
    auto answer = runner.run(source);
    if (!answer) return std::nullopt;
    return parseUnlocked(*answer);
}

TetherMessage currentSlideInfo(ScriptRunner& runner, const Workspace& workspace) {
    auto running = workspace.runningApplicationIDs();
    auto frontmost = workspace.frontmostApplicationID();
    for (const auto& [id, script] : slideInfoScripts(frontmost)) {
        if (!running.contains(std::string(id))) continue;
        // A failed script or an answer that does not parse moves on to the other application. An
        // answer "0||0||" counts as such, because its slide number is not positive.
        if (auto info = runSlideInfoScript(runner, script)) return std::move(*info);
    }
    return message::SlideInfo{0, 0, ""};
}

std::optional<bool> presentationPlayingState(ScriptRunner& runner, const Workspace& workspace) {
    auto running = workspace.runningApplicationIDs();
    auto frontmost = workspace.frontmostApplicationID().value_or("");
    std::optional<std::string> answer;
    if (frontmost == presentation::keynoteID || frontmost == presentation::powerPointID) {
        answer = runAppleScript(runner, frontmost == presentation::keynoteID ? presentation::keynotePlayingScript()
                                                                              : presentation::powerPointPlayingScript());
        if (!answer) return std::nullopt;
        // Any answer other than exactly "true" counts as not playing; only a failed run leaves the
        // state undetermined.
        return *answer == "true";
    }
    // Must come before the check for running applications: with a browser in front and Keynote
    // running behind it, that check would answer false where the state is unknown.
    if (std::find(viewerIDs.begin(), viewerIDs.end(), frontmost) != viewerIDs.end()) return std::nullopt;
    if (running.contains(std::string(presentation::keynoteID)) ||
        running.contains(std::string(presentation::powerPointID)))
        return false;
    return std::nullopt;
}

std::vector<std::string> wakeMACAddresses(const std::filesystem::path& sysClassNet) {
    struct Interface {
        long index;
        std::string name;
        std::string address;
        bool up;
    };
    std::vector<Interface> interfaces;
    std::error_code error;
    // The error code overloads keep a missing or unreadable directory from throwing: the loop ends
    // and the interfaces found so far are used, possibly none.
    for (std::filesystem::directory_iterator it(sysClassNet, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // Keeps names such as "enp3s0", "eth0" and "wlan0"; the loopback "lo" is passed over.
        if (!(name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl"))) continue;
        auto address = readFirstLine(it->path() / "address");
        if (!address) continue;
        // An interface whose index is missing or is not entirely a number sorts after those with a
        // real one, by name among its like.
        long index = std::numeric_limits<long>::max();
        if (auto text = readFirstLine(it->path() / "ifindex")) {
            long value = 0;
            auto [end2, parseError] = std::from_chars(text->data(), text->data() + text->size(), value);
            if (parseError == std::errc{} && end2 == text->data() + text->size()) index = value;
        }
        // A missing operstate file compares unequal to "up", so the interface counts as not up but
        // can still be used when no interface is up.
        interfaces.push_back({index, name, *address, readFirstLine(it->path() / "operstate") == "up"});
    }
    // Directory iteration has no specified order; sorting by index, then name, makes the result
    // repeatable.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const Interface& a, const Interface& b) { return std::tie(a.index, a.name) < std::tie(b.index, b.name); });

    std::vector<std::string> all;
    std::vector<std::string> active;
    for (const auto& interface : interfaces) {
        all.push_back(interface.address);
        if (interface.up) active.push_back(interface.address);
    }
    const auto& candidates = active.empty() ? all : active;
    std::vector<std::string> result;
    for (const auto& address : candidates) {
        // Six pairs of hex digits and five colons make 17 characters, so longer or shorter
        // hardware addresses are dropped. Of equal addresses the first stays, which keeps the
        // index order.
        if (address.size() != 17 || address == "00:00:00:00:00:00") continue;
        if (std::find(result.begin(), result.end(), address) != result.end()) continue;
        result.push_back(address);
    }
    return result;
}

message::SlideInfo PresentationProbes::currentSlideInfo() {
    // The pointer is never null, since the free function returns a SlideInfo on each path: a
    // parsed answer or the (0, 0, "") fallback. The namespace qualifier is needed because the
    // plain name would find this member instead.
    return *brindlecue::currentSlideInfo(*runner_, *workspace_).getIf<message::SlideInfo>();
}

std::optional<bool> PresentationProbes::presentationPlayingState() {
    return brindlecue::presentationPlayingState(*runner_, *workspace_);
}

std::vector<std::string> PresentationProbes::wakeMACAddresses() { return brindlecue::wakeMACAddresses(sysClassNet_); }

std::string appShortVersion() {
    auto version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? std::string("0") : version.toStdString();
}

}  // namespace brindlecue
