#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/ScriptRunner.hpp"
#include "BrindleCue/Platform/Workspace.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"

/// The host's window onto the presentation applications and a few facts about the computer.
/// Every probe is synchronous, may block for seconds, and is called from background threads
/// only.
namespace brindlecue {

/// The one lock around every run of presentation-control and probe scripts in the process.
std::mutex& appleScriptLock();

/// Runs `source` through `runner` while holding `appleScriptLock`; the result's text or none.
std::optional<std::string> runAppleScript(ScriptRunner& runner, const std::string& source);

/// Reads "number||total||notes": none unless there are at least three fields and the number is
/// a positive integer; a total that is no integer counts as 0; notes keep any further "||".
std::optional<tetherkit::TetherMessage> parseSlideInfo(std::string_view text);

/// Runs a slide-info script and parses its answer, both under `appleScriptLock`.
std::optional<tetherkit::TetherMessage> runSlideInfoScript(ScriptRunner& runner, const std::string& source);

/// The slide of the presentation open in Keynote or PowerPoint (PowerPoint first when it is
/// frontmost); always a `slideInfo`, (0, 0, "") when no running application answered. An
/// application that is not running is never asked.
tetherkit::TetherMessage currentSlideInfo(ScriptRunner& runner, const Workspace& workspace);

/// Whether the frontmost presentation application plays its show; none when undetermined.
std::optional<bool> presentationPlayingState(ScriptRunner& runner, const Workspace& workspace);

/// Hardware addresses of the wired and wireless interfaces under `sysClassNet`, in interface
/// index order: those of the interfaces that are up when there is any, else all; each 17
/// characters, never all zeros, each once.
std::vector<std::string> wakeMACAddresses(const std::filesystem::path& sysClassNet = "/sys/class/net");

/// The probes as the host model calls them: over one runner and one workspace.
class PresentationProbes final : public SlideProbes {
public:
    PresentationProbes(std::shared_ptr<ScriptRunner> runner, std::shared_ptr<Workspace> workspace,
                       std::filesystem::path sysClassNet = "/sys/class/net")
        : runner_(std::move(runner)), workspace_(std::move(workspace)), sysClassNet_(std::move(sysClassNet)) {}

    tetherkit::message::SlideInfo currentSlideInfo() override;
    std::optional<bool> presentationPlayingState() override;
    std::vector<std::string> wakeMACAddresses() override;

private:
    std::shared_ptr<ScriptRunner> runner_;
    std::shared_ptr<Workspace> workspace_;
    std::filesystem::path sysClassNet_;
};

/// The application's version text, "0" when it has none.
std::string appShortVersion();

}  // namespace brindlecue
