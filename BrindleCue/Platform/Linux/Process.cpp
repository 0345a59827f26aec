#include "BrindleCue/Platform/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "TetherKit/Support/Text.hpp"

extern char** environ;

namespace brindlecue {
namespace {

using SteadyClock = std::chrono::steady_clock;

/// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

/// Output beyond this is not what any tool we run produces; such a child is stopped.
constexpr std::size_t maxOutput = 16 * 1024 * 1024;

int remainingMilliseconds(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

/// Waits for the child until the deadline; kills and reaps it when the deadline passes first.
/// Returns the wait status, or none when it had to be killed.
std::optional<int> reap(pid_t pid, SteadyClock::time_point deadline, bool killNow) {
    int status = 0;
    if (!killNow) {
        for (;;) {
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) return status;
            if (done < 0 && errno != EINTR) return std::nullopt;
            if (SteadyClock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeLimit) {
    if (!executable.is_absolute()) return std::nullopt;
    const auto deadline = SteadyClock::now() + timeLimit;

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    struct ActionsGuard {
        posix_spawn_file_actions_t* actions;
        ~ActionsGuard() { ::posix_spawn_file_actions_destroy(actions); }
    } actionsGuard{&actions};
    // Standard error goes to the null device, so a chatty child can never fill a pipe nobody reads.
    if (::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0)
        return std::nullopt;

    std::vector<std::string> argvStorage;
    argvStorage.reserve(arguments.size() + 1);
    argvStorage.push_back(executable.string());
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ) != 0) return std::nullopt;
    writeEnd.reset();

    std::string output;
    bool overflow = false;
    bool expired = false;
    char buffer[65536];
    for (;;) {
        int wait = remainingMilliseconds(deadline);
        if (wait == 0 && SteadyClock::now() >= deadline) {
            expired = true;
            break;
        }
        pollfd entry{readEnd.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            expired = true;
            break;
        }
        if (ready == 0) continue;
        ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (count == 0) break;
        output.append(buffer, static_cast<std::size_t>(count));
        if (output.size() > maxOutput) {
            overflow = true;
            break;
        }
    }
    readEnd.reset();

    auto status = reap(pid, deadline, expired || overflow);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return tetherkit::text::repairUTF8(output);
}

}  // namespace brindlecue
