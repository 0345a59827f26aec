#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tetherkit {

enum class LogLevel { debug, info, error };

/// The one logging function. `line` is the complete text, prefix included
/// ("TetherKit: …" in the shared module, "PocketSteer: …" in the application).
void log(std::string_view line, LogLevel level = LogLevel::info);

using LogSink = std::function<void(LogLevel, std::string_view)>;

/// Replaces the process-wide sink (the default writes to syslog and stderr) and returns the
/// previous one. An empty sink restores the default.
LogSink setLogSink(LogSink sink);

/// Collects every line logged while it lives; installs itself on construction and restores the
/// previous sink on destruction. For tests.
class CapturingLogSink {
public:
    CapturingLogSink();
    ~CapturingLogSink();
    CapturingLogSink(const CapturingLogSink&) = delete;
    CapturingLogSink& operator=(const CapturingLogSink&) = delete;

    std::vector<std::string> lines() const;
    /// Lines that start with `prefix`, in order.
    std::vector<std::string> linesStartingWith(std::string_view prefix) const;
    void clear();

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> text;
    };
    std::shared_ptr<Lines> lines_;
    LogSink previous_;
};

}  // namespace tetherkit
