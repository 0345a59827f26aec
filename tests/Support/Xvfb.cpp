/*
 * Starts a private Xvfb server and runs programs against it. The constructor spawns the server
 * with a pipe on descriptor 3 and blocks until a display number arrives there, so an object that
 * exists has a usable display. run() then passes that display to each program it starts, and the
 * destructor ends the server.
 */
#include "Support/Xvfb.hpp"

#include "Support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brindlecue::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// The destructor does not run when a constructor throws, so each failure path here closes its own
// descriptors and, once the server is running, ends it before throwing.
Xvfb::Xvfb(std::string screen, std::vector<std::string> extraArguments, std::chrono::seconds startLimit) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // In a process with few descriptors open the write end can be 3 itself, and a dup2 onto
    // itself would leave it closed on exec: move it above first.
    if (fds[1] <= 3) {
        // F_DUPFD_CLOEXEC takes the lowest free descriptor from 4 upwards and keeps it
        // close-on-exec, so the child is left with only the copy at 3.
        const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 4);
        close(fds[1]);
        if (moved < 0) {
            close(fds[0]);
            throw std::runtime_error("pipe failed");
        }
        fds[1] = moved;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes descriptor 3 in the child (dup2 clears close-on-exec there).
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", std::move(screen),
                                  "-nolisten", "tcp", "-noreset", "+extension", "XTEST"};
    for (auto& extra : extraArguments) args.push_back(std::move(extra));
    auto argv = pointers(args);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end: while it stayed open, a server that died early would
    // never show as end of file, and the loop below would wait out the whole limit.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        pid_ = -1;
        throw std::runtime_error("Xvfb could not be started");
    }

    std::string number;
    const auto deadline = Clock::now() + startLimit;
    // The number may arrive in pieces, such as "9" and then "9\n", so reading goes on until a
    // newline. A poll that times out or is interrupted just returns to the deadline check.
    while (Clock::now() < deadline) {
        pollfd wait{fds[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a millisecond left truncates to 0, and a deadline just passed can give a
        // negative count, which poll would take as no timeout at all; hence at least 1.
        if (poll(&wait, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        // End of file or a read error: no more of the number will come.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    // A bare newline at position 0 is no display number. "99\n" has its newline at 2 and gives
    // ":99".
    if (auto newline = number.find('\n'); newline != std::string::npos && newline > 0) {
        display_ = ":" + number.substr(0, newline);
        return;
    }
    endChild(pid_);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not report its display");
}

Xvfb::~Xvfb() { endChild(pid_); }

bool Xvfb::run(const std::string& program, const std::vector<std::string>& arguments,
               std::chrono::seconds limit) const {
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto argv = pointers(args);
    auto envTexts = environmentWith(display_);
    auto envp = pointers(envTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // On timeout the child is killed and then waited for, so it does not remain as a zombie. That
    // wait has no limit of its own because SIGKILL cannot be caught or ignored.
    if (!reapBefore(child, Clock::now() + limit, &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    // Death by a signal counts as failure too, since WEXITSTATUS means something only after a
    // normal exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brindlecue::test
