#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/MainThread.hpp"
#include "BrindleCue/Platform/ShortcutsTool.hpp"
#include "BrindleCue/Platform/Workspace.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

/// Switches Do Not Disturb through two generated shortcuts of the automation application: one
/// that turns it on, one that turns it off. Generates, signs and hands both over for import,
/// checks that both are installed, and runs the right one when present mode changes. Switches
/// and installations run one at a time on the serial queue "present-focus".
class FocusShortcuts final : public FocusMode {
public:
    struct Services {
        std::shared_ptr<ShortcutsTool> tool;
        /// Opens the signed files for import (their default application).
        std::shared_ptr<Workspace> workspace;
        /// The GUI-thread object the openings are queued to; once gone, they are dropped.
        MainReceiver<QObject> context;
        /// The process's temporary folder.
        std::filesystem::path temporary;
        /// Time between handing over the first and the second file.
        std::chrono::milliseconds importSpacing{1500};
    };

    explicit FocusShortcuts(Services services);

    /// "BrindleCue – Não Perturbe ligado" / "… desligado" (with an en dash).
    static std::string onName();
    static std::string offName();

    /// Queues the switch and returns at once. Off is skipped unless this application turned Do
    /// Not Disturb on; on always runs.
    void setEnabled(bool on) override;
    /// Queues the installation; `completion` runs on the queue with true when both files were
    /// made, signed and handed over for import.
    void install(std::function<void(bool)> completion) override;
    /// True when the tool's list names both shortcuts. Blocks; background threads only.
    bool isInstalled() override;
    /// Whether the last successful switch turned Do Not Disturb on.
    bool isOn() const;

    /// The workflow file of one state, as a binary property list; none when it cannot be made.
    static std::optional<tetherkit::Bytes> workflowData(bool on);

    const tetherkit::SerialQueue& queue() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace brindlecue
