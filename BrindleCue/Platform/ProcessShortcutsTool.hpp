/*
 * Binds one executable and one time limit to the ShortcutsTool interface.
 */
#pragma once

#include <chrono>
#include <filesystem>

#include "BrindleCue/Platform/Process.hpp"
#include "BrindleCue/Platform/ShortcutsTool.hpp"

namespace brindlecue {

/// The tool as a child process at `executable`, run through `runProcess`.
class ProcessShortcutsTool final : public ShortcutsTool {
public:
    explicit ProcessShortcutsTool(std::filesystem::path executable,
                                  std::chrono::milliseconds timeLimit = defaultProcessTimeLimit)
        : executable_(std::move(executable)), timeLimit_(timeLimit) {}

    // Waits on the calling thread for at most about timeLimit_, and a timeout gives none just as a
    // failed exit does, so callers cannot tell the two apart.
    std::optional<std::string> run(const std::vector<std::string>& arguments) override {
        return runProcess(executable_, arguments, timeLimit_);
    }

private:
    std::filesystem::path executable_;
    std::chrono::milliseconds timeLimit_;
};

}  // namespace brindlecue
