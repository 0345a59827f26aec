/*
 * Helpers for running child processes: building the environment and pointer arrays to start one
 * with, and ending it without leaving a zombie. Ending polls for a voluntary exit first and blocks
 * only after SIGKILL.
 */
#include "Support/ChildProcess.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace brindlecue::test {

bool reapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
    while (true) {
        pid_t done = waitpid(pid, status, WNOHANG);
        // Zero means still running. An error such as ECHILD also counts as ended, with the status
        // left unwritten; EINTR just polls again.
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void endChild(pid_t pid) {
    // To kill(), zero or a negative pid means a process group or every process, not one child.
    if (pid <= 0) return;
    int status = 0;
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    if (reapBefore(pid, std::chrono::steady_clock::now() + std::chrono::seconds(5), &status)) return;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

std::vector<std::string> environmentWith(const std::string& display, const std::vector<std::string>& extra) {
    std::vector<std::string> set = extra;
    set.push_back("DISPLAY=" + display);
    const auto replaced = [&](const std::string& entry) {
        return std::any_of(set.begin(), set.end(), [&](const std::string& s) {
            // The name keeps its "=", so "DISPLAY=" replaces "DISPLAY=:0" but not "DISPLAY_X=1".
            const auto name = s.substr(0, s.find('=') + 1);
            return entry.rfind(name, 0) == 0;
        });
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        if (!replaced(text)) env.push_back(std::move(text));
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace brindlecue::test
