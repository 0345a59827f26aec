#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace brindlecue::test {

/// A private X server for one test: Xvfb on a display number it picks itself (-displayfd),
/// listening on its local socket only. Ended by its pid on destruction, SIGKILL after a bounded
/// wait.
class Xvfb {
public:
    /// Starts the server; `screen` is "WIDTHxHEIGHTxDEPTH". Throws std::runtime_error when it
    /// does not come up within `startLimit`.
    explicit Xvfb(std::string screen = "1280x800x24", std::vector<std::string> extraArguments = {},
                  std::chrono::seconds startLimit = std::chrono::seconds(20));
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    /// ":N", for XOpenDisplay and the DISPLAY of child processes.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

    /// Runs a program (absolute path) with DISPLAY set to this server; true when it exits 0
    /// within the limit. Killed by its pid otherwise.
    bool run(const std::string& program, const std::vector<std::string>& arguments,
             std::chrono::seconds limit = std::chrono::seconds(20)) const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace brindlecue::test
