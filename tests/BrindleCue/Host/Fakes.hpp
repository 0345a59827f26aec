/*
 * Stands in for the script runner and the desktop, so that code which asks presentation
 * applications for their state can run without one. A test sets the answers in the public members,
 * runs the code, and reads back the scripts sent or the files opened. The records are locked, but
 * the public members are not, so they should be set before other threads start.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BrindleCue/Platform/ScriptRunner.hpp"
#include "BrindleCue/Platform/Workspace.hpp"

namespace brindlecue::testing {

/// Plays the presentation applications: answers each script source through `answer`, records
/// every source it was given.
class FakeScriptRunner final : public ScriptRunner {
public:
    std::function<std::optional<std::string>(const std::string&)> answer;

    std::optional<std::string> run(const std::string& source) override {
        {
            // The lock covers the record alone. It is released before answer runs, so that
            // callback may call sources() without deadlock, and a slow answer holds up nobody.
            std::scoped_lock hold(mutex_);
            sources_.push_back(source);
        }
        // With no answer set, each script fails with nullopt.
        return answer ? answer(source) : std::nullopt;
    }
    std::vector<std::string> sources() const {
        std::scoped_lock hold(mutex_);
        return sources_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> sources_;
};

class FakeWorkspace final : public Workspace {
public:
    std::set<std::string> running;
    std::optional<std::string> frontmost;
    /// Called for every frontmost read (lets a test change the answer over time).
    std::function<void()> onFrontmostRead;

    std::set<std::string> runningApplicationIDs() const override { return running; }
    std::optional<std::string> frontmostApplicationID() const override {
        std::scoped_lock hold(mutex_);
        ++frontmostReads_;
        // Runs before frontmost is read, so a change made in the callback already shows in this
        // same call.
        if (onFrontmostRead) onFrontmostRead();
        return frontmost;
    }
    void openFile(const std::filesystem::path& file, const std::string& applicationID) override {
        std::scoped_lock hold(mutex_);
        opened_.emplace_back(file, applicationID);
    }
    std::vector<std::pair<std::filesystem::path, std::string>> opened() const {
        std::scoped_lock hold(mutex_);
        return opened_;
    }
    int frontmostReads() const {
        std::scoped_lock hold(mutex_);
        return frontmostReads_;
    }

private:
    // Recursive, because onFrontmostRead runs with the lock held and may itself call
    // frontmostReads(), for instance to switch the answer at the third read.
    mutable std::recursive_mutex mutex_;
    mutable int frontmostReads_ = 0;
    std::vector<std::pair<std::filesystem::path, std::string>> opened_;
};

}  // namespace brindlecue::testing
