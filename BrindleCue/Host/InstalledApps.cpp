#include "BrindleCue/Host/InstalledApps.hpp"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCollator>
#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>

#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

namespace {

namespace fs = std::filesystem;

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
constexpr std::string_view desktopSuffix = ".desktop";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

std::optional<std::string> stringValue(GKeyFile* file, const char* key) {
    gchar* value = g_key_file_get_string(file, group, key, nullptr);
    if (value == nullptr) return std::nullopt;
    std::string out(value);
    g_free(value);
    return out;
}

bool booleanValue(GKeyFile* file, const char* key) {
    GError* error = nullptr;
    gboolean value = g_key_file_get_boolean(file, group, key, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return value != FALSE;
}

std::vector<std::string> listValue(GKeyFile* file, const char* key) {
    gsize length = 0;
    gchar** values = g_key_file_get_string_list(file, group, key, &length, nullptr);
    std::vector<std::string> out;
    if (values == nullptr) return out;
    for (gsize i = 0; i < length; ++i) out.emplace_back(values[i]);
    g_strfreev(values);
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto at = text.find(separator);
        auto part = text.substr(0, at);
        if (!part.empty()) out.emplace_back(part);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

// Where a program named by a desktop entry is: itself when it holds a '/', else the first
// executable of that name along PATH.
std::optional<fs::path> locateProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (access(program.c_str(), X_OK) == 0) return fs::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    for (const auto& folder : split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        auto candidate = fs::path(folder) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool shownOnDesktop(GKeyFile* file, const std::vector<std::string>& desktops) {
    auto only = listValue(file, "OnlyShowIn");
    auto matches = [&](const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(desktops.begin(), desktops.end(), name) != desktops.end();
        });
    };
    if (!only.empty() && !matches(only)) return false;
    return !matches(listValue(file, "NotShowIn"));
}

std::string withoutAppExtension(std::string name) {
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at)) name.erase(at, 4);
    return name;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return out;
}

// Programs that run other programs: a window of a script or a wrapped application shows one of
// these as its executable, which says nothing about which application it is.
bool runsOtherPrograms(const fs::path& program) {
    static const std::set<std::string, std::less<>> runners{"sh",    "bash", "dash", "zsh",  "env",  "perl",
                                                            "ruby",  "java", "node", "gjs",  "mono", "flatpak",
                                                            "snap",  "bwrap"};
    const std::string name = program.filename().string();
    return runners.contains(name) || name.rfind("python", 0) == 0;
}

// The executable that the entry's Exec line starts, with its links resolved, as /proc shows the
// executable of a running process; none when it cannot be found or only runs other programs.
std::optional<fs::path> startedProgram(const std::string& exec) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::vector<std::string> words(argv, argv + argc);
    g_strfreev(argv);
    std::size_t at = 0;
    // "env NAME=value program …"
    if (!words.empty() && fs::path(words.front()).filename() == "env") {
        at = 1;
        while (at < words.size() && (words[at].find('=') != std::string::npos || words[at].rfind('-', 0) == 0)) ++at;
    }
    if (at >= words.size()) return std::nullopt;
    auto program = locateProgram(words[at]);
    if (!program) return std::nullopt;
    std::error_code error;
    auto resolved = fs::canonical(*program, error);
    if (error || runsOtherPrograms(resolved)) return std::nullopt;
    return resolved;
}

// Hands each direct entry of `folder` to `each`, in the order of the listing. The listing is
// stepped with error codes: a read error part-way through (EIO or ESTALE on a network or FUSE
// home folder) ends it with the entries given so far, and is returned. A folder that cannot be
// opened gives nothing and no error (missing folders are common). An exception from a step or
// from `each` ends the listing the same way, so that one folder never costs the others.
std::optional<std::string> forEachEntry(const fs::path& folder, const InstalledApps::Options& options,
                                        const std::function<void(const fs::directory_entry&)>& each) {
    std::error_code error;
    fs::directory_iterator at(folder, error);
    if (error) return std::nullopt;
    try {
        for (const fs::directory_iterator end; at != end;) {
            each(*at);
            options.step(at, error);
            if (error) return error.message();
        }
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

void logUnreadFolder(const fs::path& folder, const std::string& why) {
    tetherkit::log("PocketSteer: the applications folder " + folder.string() + " could not be read to its end: " + why,
                   tetherkit::LogLevel::error);
}

// One desktop entry as the folder of highest precedence gives it.
struct Found {
    fs::path file;
    std::optional<tetherkit::AppEntry> shown;
    bool launchable = false;
    std::string startupWMClass;
    std::optional<fs::path> program;
};

// Every id in the folders, each with the entry of the folder of highest precedence.
std::map<std::string, Found> scan(const InstalledApps::Options& options) {
    const auto desktops = split(options.currentDesktop, ':');
    std::map<std::string, Found> found;

    auto collect = [&](const fs::path& file, const std::string& id) {
        Found entry{file, std::nullopt, false, {}, std::nullopt};
        KeyFile keys(g_key_file_new(), &g_key_file_free);
        // The entry in the folder of higher precedence decides, also when it cannot be read or
        // hides the application: it replaces (or deletes) what an earlier folder gave.
        if (g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr) &&
            stringValue(keys.get(), "Type") == "Application" && !booleanValue(keys.get(), "Hidden")) {
            const char* locale = options.locale ? options.locale->c_str() : nullptr;
            gchar* name = g_key_file_get_locale_string(keys.get(), group, "Name", locale, nullptr);
            auto tryExec = stringValue(keys.get(), "TryExec");
            if (name != nullptr) {
                entry.launchable = true;
                if (!booleanValue(keys.get(), "NoDisplay") && shownOnDesktop(keys.get(), desktops) &&
                    (!tryExec || locateProgram(*tryExec))) {
                    entry.shown = tetherkit::AppEntry{withoutAppExtension(name), id};
                }
                g_free(name);
                entry.startupWMClass = stringValue(keys.get(), "StartupWMClass").value_or("");
                if (auto exec = stringValue(keys.get(), "Exec")) entry.program = startedProgram(*exec);
            }
        }
        found.insert_or_assign(id, std::move(entry));
    };

    auto isEntry = [](const fs::directory_entry& item) {
        std::error_code error;
        return item.path().extension() == desktopSuffix && item.is_regular_file(error);
    };

    for (const auto& root : options.roots) {
        auto failed = forEachEntry(root, options, [&](const fs::directory_entry& item) {
            if (isEntry(item)) {
                collect(item.path(), item.path().filename().string());
                return;
            }
            std::error_code typeError;
            if (!item.is_directory(typeError) || typeError) return;
            // One folder level deep; its name becomes part of the id.
            const std::string prefix = item.path().filename().string() + "-";
            auto innerFailed = forEachEntry(item.path(), options, [&](const fs::directory_entry& sub) {
                if (isEntry(sub)) collect(sub.path(), prefix + sub.path().filename().string());
            });
            if (innerFailed) logUnreadFolder(item.path(), *innerFailed);
        });
        if (failed) logUnreadFolder(root, *failed);
    }
    return found;
}

// ---- watching the folders ----

constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The folders whose entries count: every root that exists and its direct subfolders.
std::vector<fs::path> foldersToWatch(const InstalledApps::Options& options) {
    std::vector<fs::path> out;
    for (const auto& root : options.roots) {
        std::error_code error;
        if (!fs::is_directory(root, error)) continue;
        out.push_back(root);
        // A listing that fails part-way is logged by the reading that follows.
        forEachEntry(root, options, [&](const fs::directory_entry& item) {
            std::error_code typeError;
            if (item.is_directory(typeError) && !typeError) out.push_back(item.path());
        });
    }
    return out;
}

// Watches exactly `folders` (the ones that can be watched), dropping the watches of folders no
// longer among them.
std::map<int, fs::path> rewatch(int notify, const std::vector<fs::path>& folders, const std::map<int, fs::path>& old) {
    std::map<int, fs::path> now;
    for (const auto& folder : folders) {
        int wd = inotify_add_watch(notify, folder.c_str(), watchedEvents);
        if (wd >= 0) now.emplace(wd, folder);
    }
    for (const auto& [wd, folder] : old) {
        if (!now.contains(wd)) inotify_rm_watch(notify, wd);
    }
    return now;
}

// Reads every pending event; true when one of them may change the applications: an entry or a
// folder came, went or changed, or events were lost.
bool drainEvents(int notify) {
    bool relevant = false;
    alignas(inotify_event) std::array<char, 16384> buffer;
    while (true) {
        ssize_t length = ::read(notify, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_ISDIR)) {
                relevant = true;
                continue;
            }
            // Other files in these folders (the MIME cache that package tools rewrite) do not count.
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if (name.size() > desktopSuffix.size() && name.ends_with(desktopSuffix)) relevant = true;
        }
    }
    return relevant;
}

int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, 60'000));
}

}  // namespace

InstalledApps::Options InstalledApps::sessionOptions() {
    Options options;
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    auto system = split(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':');
    for (auto it = system.rbegin(); it != system.rend(); ++it) options.roots.emplace_back(*it + "/applications");
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) {
        options.roots.emplace_back(std::string(home) + "/applications");
    } else if (const char* user = std::getenv("HOME"); user && *user) {
        options.roots.emplace_back(std::string(user) + "/.local/share/applications");
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    options.currentDesktop = desktop ? desktop : "";
    return options;
}

std::shared_ptr<const InstalledApps::Index> InstalledApps::read(const Options& options, std::uint64_t generation) {
    auto index = std::make_shared<Index>();
    index->generation_ = generation;
    const auto found = scan(options);

    for (const auto& [id, entry] : found) {
        if (entry.shown) index->shown_.push_back(*entry.shown);
        if (entry.launchable) index->launchable_.emplace(id, entry.file);
    }
    QCollator collator(options.sortLocale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(index->shown_.begin(), index->shown_.end(),
                     [&](const tetherkit::AppEntry& a, const tetherkit::AppEntry& b) {
                         return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
                     });

    // The window lookups: entries shown in menus first, each group in id order; the first entry
    // to claim a name keeps it.
    for (bool shownPass : {true, false}) {
        for (const auto& [id, entry] : found) {
            if (!entry.launchable || entry.shown.has_value() != shownPass) continue;
            if (!entry.startupWMClass.empty()) index->byWMClass_.try_emplace(lowered(entry.startupWMClass), id);
            index->byStem_.try_emplace(lowered(std::string_view(id).substr(0, id.size() - desktopSuffix.size())), id);
            if (entry.program) index->byProgram_.try_emplace(*entry.program, id);
        }
    }
    return index;
}

std::optional<fs::path> InstalledApps::Index::find(std::string_view id) const {
    if (id.empty() || id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (auto it = launchable_.find(id); it != launchable_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> InstalledApps::Index::identify(const WindowFacts& window) const {
    if (!window.applicationID.empty()) {
        std::string id = window.applicationID;
        if (!std::string_view(id).ends_with(desktopSuffix)) id += desktopSuffix;
        if (find(id)) return id;
    }
    const std::array<const std::string*, 2> names{&window.wmClass, &window.wmInstance};
    for (const auto* table : {&byWMClass_, &byStem_}) {
        for (const auto* name : names) {
            if (name->empty()) continue;
            if (auto it = table->find(lowered(*name)); it != table->end()) return it->second;
        }
    }
    if (window.executable) {
        if (auto it = byProgram_.find(*window.executable); it != byProgram_.end()) return it->second;
    }
    return std::nullopt;
}

struct InstalledApps::State {
    explicit State(Options settings) : options(std::move(settings)) {}
    ~State() {
        if (stopFd >= 0) ::close(stopFd);
    }

    bool stopping() {
        std::scoped_lock lock(mutex);
        return stop;
    }

    void publish(std::shared_ptr<const Index> newest) {
        std::vector<std::function<void()>> ready;
        {
            std::scoped_lock lock(mutex);
            index = std::move(newest);
            ready.swap(waiting);
        }
        changed.notify_all();
        for (auto& work : ready) work();
    }

    const Options options;
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const Index> index;
    std::vector<std::function<void()>> waiting;
    bool stop = false;
    int stopFd = -1;
};

InstalledApps::InstalledApps(Options options) : state_(std::make_shared<State>(std::move(options))) {
    state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([state = state_] { watch(state); });
}

InstalledApps::~InstalledApps() {
    {
        std::scoped_lock lock(state_->mutex);
        state_->stop = true;
    }
    if (state_->stopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(state_->stopFd, &one, sizeof one);
    }
    // Work run on the reading thread (see whenReady) may drop the last owner there; the thread
    // then ends on its own, holding the state it needs.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void InstalledApps::watch(const std::shared_ptr<State>& state) {
    // Nothing that fails on this thread may end the application, nor keep the callers of wait()
    // waiting for ever.
    try {
        watchFolders(state);
    } catch (const std::exception& failure) {
        tetherkit::log(std::string("PocketSteer: the applications folders are no longer read: ") + failure.what(),
                       tetherkit::LogLevel::error);
    } catch (...) {
        tetherkit::log("PocketSteer: the applications folders are no longer read", tetherkit::LogLevel::error);
    }
    {
        std::scoped_lock lock(state->mutex);
        if (state->index) return;
    }
    // Only this thread publishes: the first index, with nothing in it.
    auto empty = std::make_shared<Index>();
    empty->generation_ = 1;
    state->publish(std::move(empty));
}

void InstalledApps::watchFolders(const std::shared_ptr<State>& state) {
    const Options& options = state->options;
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{notify};
    std::map<int, fs::path> watched;
    std::uint64_t generation = 0;
    // Watches first, then the reading: a change made while the folders are read is noticed.
    auto readAgain = [&] {
        if (notify >= 0) watched = rewatch(notify, foldersToWatch(options), watched);
        if (options.beforeReading) options.beforeReading();
        state->publish(read(options, ++generation));
    };
    auto missingFolderAppeared = [&] {
        std::set<fs::path> have;
        for (const auto& [wd, folder] : watched) have.insert(folder);
        return std::any_of(options.roots.begin(), options.roots.end(), [&](const fs::path& root) {
            std::error_code error;
            return !have.contains(root) && fs::is_directory(root, error);
        });
    };

    readAgain();
    // Without an event to stop on, the waits are short so that the stop flag is seen.
    const int tick = milliseconds(state->stopFd >= 0 ? options.recheck : std::min(options.recheck, std::chrono::milliseconds(200)));
    const int settle = milliseconds(options.settle);
    auto lastLook = std::chrono::steady_clock::now();
    std::array<pollfd, 2> fds{pollfd{state->stopFd, POLLIN, 0}, pollfd{notify, POLLIN, 0}};
    auto wait = [&](int timeout) {
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return ready;
    };
    auto stopRequested = [&] { return (fds[0].revents & POLLIN) != 0 || state->stopping(); };

    while (true) {
        int ready = wait(tick);
        if (stopRequested()) break;
        if (ready <= 0) {
            if (std::chrono::steady_clock::now() - lastLook < options.recheck) continue;
            lastLook = std::chrono::steady_clock::now();
            // Without inotify the folders are simply read again every `recheck`.
            if (notify < 0 || missingFolderAppeared()) readAgain();
            continue;
        }
        bool relevant = drainEvents(notify);
        // Let a burst of changes finish, but not forever.
        for (int rounds = 0; rounds < 20 && wait(settle) > 0 && !stopRequested(); ++rounds) relevant |= drainEvents(notify);
        if (stopRequested()) break;
        if (relevant) readAgain();
    }
}

std::shared_ptr<const InstalledApps::Index> InstalledApps::current() const {
    std::scoped_lock lock(state_->mutex);
    return state_->index;
}

std::shared_ptr<const InstalledApps::Index> InstalledApps::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->index != nullptr; });
    return state_->index;
}

std::shared_ptr<const InstalledApps::Index> InstalledApps::waitNewer(std::uint64_t generation,
                                                                     std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->index && state_->index->generation() > generation; });
    return state_->index;
}

void InstalledApps::whenReady(std::function<void()> work) const {
    {
        std::scoped_lock lock(state_->mutex);
        if (!state_->index) {
            state_->waiting.push_back(std::move(work));
            return;
        }
    }
    work();
}

std::vector<tetherkit::AppEntry> InstalledApps::list() const { return wait()->list(); }

std::optional<fs::path> InstalledApps::find(std::string_view id) const { return wait()->find(id); }

}  // namespace brindlecue
