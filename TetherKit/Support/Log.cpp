#include "TetherKit/Support/Log.hpp"

#include <syslog.h>

#include <cstdio>

namespace tetherkit {
namespace {

std::mutex sinkMutex;
LogSink currentSink;

void defaultSink(LogLevel level, std::string_view line) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("brindlecue", LOG_PID, LOG_USER); });
    int priority = level == LogLevel::error ? LOG_ERR : level == LogLevel::debug ? LOG_DEBUG : LOG_INFO;
    // The line is data, never a format.
    syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

void log(std::string_view line, LogLevel level) {
    LogSink sink;
    {
        std::scoped_lock lock(sinkMutex);
        sink = currentSink;
    }
    if (sink)
        sink(level, line);
    else
        defaultSink(level, line);
}

LogSink setLogSink(LogSink sink) {
    std::scoped_lock lock(sinkMutex);
    std::swap(currentSink, sink);
    return sink;
}

CapturingLogSink::CapturingLogSink() : lines_(std::make_shared<Lines>()) {
    // `log` calls a copy of the sink outside its lock, so a thread may still be inside it after
    // the sink was replaced: the copy owns the lines it writes to.
    previous_ = setLogSink([lines = lines_](LogLevel, std::string_view line) {
        std::scoped_lock lock(lines->mutex);
        lines->text.emplace_back(line);
    });
}

CapturingLogSink::~CapturingLogSink() { setLogSink(std::move(previous_)); }

std::vector<std::string> CapturingLogSink::lines() const {
    std::scoped_lock lock(lines_->mutex);
    return lines_->text;
}

std::vector<std::string> CapturingLogSink::linesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines())
        if (std::string_view(line).starts_with(prefix)) out.push_back(line);
    return out;
}

void CapturingLogSink::clear() {
    std::scoped_lock lock(lines_->mutex);
    lines_->text.clear();
}

}  // namespace tetherkit
