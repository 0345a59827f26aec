#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/ChildProcess.hpp"

namespace brindlecue::test {

/// The text-field program (TextFieldWindow.cpp) in a process of its own on a test display: a Qt
/// text field with the keyboard focus, whose text the test reads from the program's output. Ended
/// by its pid, also while stopped.
class TextFieldProgram {
public:
    /// Starts it and waits until its field has the focus; throws when it does not within 20 s.
    TextFieldProgram(const std::string& program, const std::string& display) {
        auto env = environmentWith(display, {"QT_QPA_PLATFORM=xcb"});
        auto envp = pointers(env);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        output_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(output_);
            throw std::runtime_error("cannot start " + program);
        }
        if (!nextLine(std::chrono::seconds(20)) || lines_.back() != "ready") {
            end();
            throw std::runtime_error("the text field did not get the focus");
        }
        lines_.clear();
    }

    ~TextFieldProgram() { end(); }
    TextFieldProgram(const TextFieldProgram&) = delete;
    TextFieldProgram& operator=(const TextFieldProgram&) = delete;

    /// The process stops, as a program that is busy: the display keeps its events meanwhile.
    void stop() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }

    /// Reads one more line of output; false when none comes within `bound`.
    bool nextLine(std::chrono::steady_clock::duration bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                lines_.push_back(pending_.substr(0, end));
                pending_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd watch{output_, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    /// Reads lines until one satisfies `done`; false when none does within `bound`.
    bool waitFor(const std::function<bool(const std::string&)>& done, std::chrono::steady_clock::duration bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (lines_.empty() || !done(lines_.back())) {
            if (!nextLine(deadline - std::chrono::steady_clock::now())) return false;
        }
        return true;
    }

    /// The field's text as last read ("" before any change).
    std::string text() const { return lines_.empty() ? std::string() : lines_.back(); }

private:
    void end() {
        endChild(pid_);
        pid_ = -1;
        if (output_ >= 0) close(output_);
        output_ = -1;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

}  // namespace brindlecue::test
