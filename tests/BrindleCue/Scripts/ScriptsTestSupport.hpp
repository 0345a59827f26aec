#pragma once

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BrindleCue/Platform/Folders.hpp"
#include "BrindleCue/Platform/ScriptRunner.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Files.hpp"
#include "Support/TestPath.hpp"

namespace brindlecue::testing {

/// Every standard folder under one temporary root; `applicationSupport` may be empty.
class TemporaryFolders : public Folders {
public:
    explicit TemporaryFolders(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path applicationSupport() const override { return root_.empty() ? root_ : root_ / "data"; }
    std::filesystem::path documents() const override { return root_ / "documents"; }
    std::filesystem::path downloads() const override { return root_ / "downloads"; }
    std::filesystem::path caches() const override { return root_ / "caches"; }

private:
    std::filesystem::path root_;
};

/// Plays the presentation application: answers every script with the text it was given. While
/// held, a script runs until `release` (an import still in flight).
class FakeScriptRunner : public ScriptRunner {
public:
    std::optional<std::string> answer;
    std::optional<std::string> run(const std::string& source) override {
        std::unique_lock guard(mutex_);
        sources_.push_back(source);
        ++running_;
        released_.wait(guard, [this] { return !held_; });
        --running_;
        return answer;
    }
    std::vector<std::string> sources() const {
        std::scoped_lock guard(mutex_);
        return sources_;
    }
    void hold() {
        std::scoped_lock guard(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::scoped_lock guard(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    /// Scripts that have started and not yet answered.
    int running() const {
        std::scoped_lock guard(mutex_);
        return running_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<std::string> sources_;
    bool held_ = false;
    int running_ = 0;
};

/// A fresh folder per test, removed afterwards.
class TemporaryRoot : public ::testing::Test {
protected:
    // Made in the constructor: members of the derived fixtures are built from it.
    TemporaryRoot()
        : root(brindlecue::testing::testPath("brindlecue-scripts")) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    ~TemporaryRoot() override { std::filesystem::remove_all(root); }

    std::filesystem::path scriptsFile() const { return root / "data" / "Pocket Steer" / "scripts.json"; }
    std::string fileText() const {
        auto bytes = tetherkit::files::read(scriptsFile());
        return bytes ? tetherkit::toString(*bytes) : std::string("<absent>");
    }
    void writeFile(const std::string& text) const {
        std::filesystem::create_directories(scriptsFile().parent_path());
        tetherkit::files::writeAtomically(scriptsFile(), tetherkit::asBytes(text));
    }

    const std::filesystem::path root;
};

}  // namespace brindlecue::testing
