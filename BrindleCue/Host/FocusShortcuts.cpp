/*
 * Switches Do Not Disturb by running one of two named shortcuts through the shortcuts tool, and
 * produces those shortcuts for import. Switching and installing are queued as jobs on one serial
 * queue, where each job runs its tool calls to the end before the next starts. An installation
 * builds a workflow file per state, has the tool sign it and passes both signed files to the GUI
 * thread to be opened. The shortcut names tie the two halves together: they name the signed files,
 * and a switch looks them up and runs them.
 */
#include "BrindleCue/Host/FocusShortcuts.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include <mutex>
#include <set>
#include <sys/stat.h>

#include "BrindleCue/Host/PropertyList.hpp"
#include "TetherKit/Support/Files.hpp"

namespace brindlecue {
namespace fs = std::filesystem;

namespace {

std::string localized(const char* text) { return QCoreApplication::translate("FocusShortcuts", text).toStdString(); }

std::string trimSpacesAndTabs(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

// State shared between the public object and its queued jobs. The mutex guards only isOn, which
// callers may read from other threads; it is not held during a tool call, so such a reader never
// waits for the tool.
struct FocusShortcuts::Core {
    explicit Core(Services s) : services(std::move(s)), queue("present-focus") {}

    Services services;
    tetherkit::SerialQueue queue;
    mutable std::mutex lock;
    bool isOn = false;

    bool isInstalled() const {
        auto list = services.tool->run({"list"});
        if (!list) return false;
        std::set<std::string> names;
        std::size_t start = 0;
        // The bound is inclusive so that text after the last newline is read too. For "A\nB\n" the
        // pieces start at 0, 2 and 4; the last is empty, which is harmless in the set, and start
        // becomes 5 and ends the loop.
        while (start <= list->size()) {
            auto end = list->find('\n', start);
            if (end == std::string::npos) end = list->size();
            names.insert(trimSpacesAndTabs(std::string_view(*list).substr(start, end - start)));
            start = end + 1;
        }
        return names.contains(onName()) && names.contains(offName());
    }

    void apply(bool on) {
        {
            std::scoped_lock hold(lock);
            // Never switch off what this application did not switch on.
            if (!on && !isOn) return;
        }
        if (!isInstalled()) return;
        if (!services.tool->run({"run", on ? onName() : offName()})) return;
        // Recorded only after the tool succeeded. A failed "on" leaves the flag false, so the
        // matching "off" does nothing; a failed "off" leaves it true, so a later "off" tries
        // again.
        std::scoped_lock hold(lock);
        isOn = on;
    }

    bool installNow() {
        // A fresh UUID gives each installation its own folder, so the existence check below cannot
        // be satisfied by a signed file from an earlier run.
        const fs::path folder =
            services.temporary /
            ("brindlecue-focus-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
        try {
            tetherkit::files::makePrivateDirectory(folder, 0700);
        } catch (const std::exception&) {
            // The steps below fail on their own.
        }
        std::vector<fs::path> signedFiles;
        // Both states must succeed before anything is opened: a failure on the second returns
        // false without offering the first for import.
        for (bool on : {true, false}) {
            const fs::path raw = folder / (std::string("raw-") + (on ? "true" : "false") + ".shortcut");
            const fs::path signedFile = folder / ((on ? onName() : offName()) + ".shortcut");
            auto data = workflowData(on);
            if (!data) return false;
            try {
                tetherkit::files::writeAtomically(raw, *data, 0600);
            } catch (const std::exception&) {
                return false;
            }
            if (!services.tool->run({"sign", "--mode", "anyone", "--input", raw.string(), "--output", signedFile.string()}))
                return false;
            std::error_code error;
            if (!fs::exists(signedFile, error)) return false;
            signedFiles.push_back(signedFile);
        }
        openForImport(signedFiles);
        return true;
    }

    /// On the GUI thread: the files one after another, `importSpacing` apart.
    void openForImport(const std::vector<fs::path>& files) const {
        services.context.post([workspace = services.workspace, spacing = services.importSpacing, files](QObject& context) {
            for (std::size_t i = 0; i < files.size(); ++i) {
                auto open = [workspace, file = files[i]] { workspace->openFile(file, ""); };
                // The first file opens at once and the second after one spacing, 1500 ms by
                // default. The timer is tied to the context object, so destroying that object
                // cancels a pending opening.
                if (i == 0) open();
                else QTimer::singleShot(spacing * static_cast<int>(i), &context, open);
            }
        });
    }
};

FocusShortcuts::FocusShortcuts(Services services) : core_(std::make_shared<Core>(std::move(services))) {}

// Names pass through translation, so a shortcut imported under one language is not found by
// isInstalled once the translation yields another name.
std::string FocusShortcuts::onName() { return localized("BrindleCue – Não Perturbe ligado"); }
std::string FocusShortcuts::offName() { return localized("BrindleCue – Não Perturbe desligado"); }

void FocusShortcuts::setEnabled(bool on) {
    // The job holds its own reference to the core, which therefore outlives this object while the
    // job is pending.
    core_->queue.async([core = core_, on] { core->apply(on); });
}

void FocusShortcuts::install(std::function<void(bool)> completion) {
    core_->queue.async([core = core_, completion = std::move(completion)] {
        bool done = core->installNow();
        if (completion) completion(done);
    });
}

// Runs on the caller's thread rather than the queue, so it can overlap a queued switch or
// installation.
bool FocusShortcuts::isInstalled() { return core_->isInstalled(); }

bool FocusShortcuts::isOn() const {
    std::scoped_lock hold(core_->lock);
    return core_->isOn;
}

const tetherkit::SerialQueue& FocusShortcuts::queue() const { return core_->queue; }

std::optional<tetherkit::Bytes> FocusShortcuts::workflowData(bool on) {
    using plist::Array;
    using plist::Dictionary;
    Dictionary focusMode{{"Identifier", "com.apple.donotdisturb.mode.default"},
                         {"DisplayString", localized("Não Perturbe")}};
    Dictionary parameters{{"Enabled", on ? 1 : 0}, {"FocusModes", focusMode}};
    Dictionary action{{"WFWorkflowActionIdentifier", "is.workflow.actions.dnd.set"},
                      {"WFWorkflowActionParameters", parameters}};
    // 4271458815 does not fit a signed 32-bit integer, hence the explicit 64-bit type for both
    // colours.
    Dictionary icon{{"WFWorkflowIconStartColor", on ? std::int64_t{1440408063} : std::int64_t{4271458815}},
                    {"WFWorkflowIconGlyphNumber", 59511}};
    Dictionary root{{"WFWorkflowActions", Array{action}},
                    {"WFWorkflowClientVersion", "2605.0.5"},
                    {"WFWorkflowMinimumClientVersion", 900},
                    {"WFWorkflowMinimumClientVersionString", "900"},
                    {"WFWorkflowIcon", icon},
                    {"WFWorkflowImportQuestions", Array{}},
                    {"WFWorkflowTypes", Array{}},
                    {"WFWorkflowInputContentItemClasses", Array{}},
                    {"WFQuickActionSurfaces", Array{}},
                    {"WFWorkflowHasShortcutInputVariables", false}};
    return plist::writeBinary(root);
}

}  // namespace brindlecue
