#include "BrindleCue/Platform/Process.hpp"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "BrindleCue/Platform/Linux/OpenFileLimit.hpp"
#include "TetherKit/Support/Text.hpp"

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

    std::vector<const char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(executable.c_str());
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    // Standard input and error on the null device, so a chatty child can never fill a pipe
    // nobody reads; the child gets the open-file limit the application started with.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL |
                                                G_SPAWN_CLOEXEC_PIPES);
    GPid pid = 0;
    int outputFd = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr, flags, restoreOpenFileLimitInChild, nullptr,
                                          -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr, &outputFd, nullptr, &error)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Descriptor readEnd(outputFd);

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
