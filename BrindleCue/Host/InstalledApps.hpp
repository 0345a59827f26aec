#pragma once

#include <QLocale>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "TetherKit/Protocol/AppEntry.hpp"

namespace brindlecue {

/// The applications a user can launch, read from the desktop entries of the XDG application
/// folders. The identifier of an application is its desktop-file id ("org.gnome.Calculator.desktop";
/// "vendor-app.desktop" for "vendor/app.desktop").
///
/// The folders are read into an index on a thread of its own, at construction and again whenever
/// an entry in them changes (inotify; folders that do not exist yet are looked for every few
/// seconds), so that opening an application or naming the one in front is a lookup. A folder
/// that fails part-way through its listing gives the entries read before the failure (and the
/// failure is logged); every reading publishes an index. Every method is safe on any thread.
class InstalledApps {
public:
    struct Options {
        /// Application folders, lowest precedence first: an entry in a later folder replaces the
        /// entry with the same id in an earlier one (the user's folder comes last).
        std::vector<std::filesystem::path> roots;
        /// Locale for localized names ("pt_BR"); none uses the environment's languages.
        std::optional<std::string> locale;
        /// The running desktop's names (XDG_CURRENT_DESKTOP, separated by ':'), for OnlyShowIn and
        /// NotShowIn.
        std::string currentDesktop;
        /// Locale of the name order.
        QLocale sortLocale = QLocale::system();
        /// Quiet time after a change before the folders are read again, so that an installation
        /// writing many entries is read once.
        std::chrono::milliseconds settle{150};
        /// How often folders that could not be watched (missing ones) are looked for again.
        std::chrono::milliseconds recheck{3000};
        /// Runs on the reading thread before each reading (lets a test hold one back).
        std::function<void()> beforeReading;
        /// Steps a folder's listing to its next entry, setting `error` when the step fails (a
        /// read error part-way through, as on a network or FUSE home folder). The file
        /// system's own step; a test stands in one that fails.
        std::function<void(std::filesystem::directory_iterator&, std::error_code&)> step =
            [](std::filesystem::directory_iterator& at, std::error_code& error) { at.increment(error); };
    };

    /// What a window says about the program that made it.
    struct WindowFacts {
        /// The application id the toolkit announces (_GTK_APPLICATION_ID, or the desktop file
        /// named by _KDE_NET_WM_DESKTOP_FILE), with or without ".desktop".
        std::string applicationID;
        /// The two parts of WM_CLASS.
        std::string wmClass;
        std::string wmInstance;
        /// The executable of the window's process, when the process runs on this computer.
        std::optional<std::filesystem::path> executable;
    };

    /// One reading of the folders; never changes once made.
    class Index {
    public:
        /// The applications to show, one per id, sorted by name (localized, case-insensitive).
        const std::vector<tetherkit::AppEntry>& list() const { return shown_; }
        /// The desktop entry that starts the application with this id (entries hidden from menus
        /// included), or none. Ids holding '/' or NUL name no entry.
        std::optional<std::filesystem::path> find(std::string_view id) const;
        /// The id of the application that made a window: the id the toolkit announces when it is
        /// installed; else an entry whose StartupWMClass, then one whose id without ".desktop",
        /// equals the window's class or instance (letter case aside); else an entry that starts
        /// the window's executable. Entries shown in menus win over hidden ones, then the smaller
        /// id. None when nothing matches.
        std::optional<std::string> identify(const WindowFacts& window) const;
        /// 1 for the first reading, then one more for each new one.
        std::uint64_t generation() const { return generation_; }

    private:
        friend class InstalledApps;
        std::uint64_t generation_ = 0;
        std::vector<tetherkit::AppEntry> shown_;
        std::map<std::string, std::filesystem::path, std::less<>> launchable_;
        std::map<std::string, std::string, std::less<>> byWMClass_;
        std::map<std::string, std::string, std::less<>> byStem_;
        std::map<std::filesystem::path, std::string> byProgram_;
    };

    /// The folders and locale of this session (XDG_DATA_DIRS, XDG_DATA_HOME, XDG_CURRENT_DESKTOP).
    static Options sessionOptions();

    /// Reads the folders once, on the calling thread.
    static std::shared_ptr<const Index> read(const Options& options, std::uint64_t generation = 1);

    /// Starts reading and watching the folders; returns at once.
    explicit InstalledApps(Options options);
    /// Stops watching; waits for a reading under way.
    ~InstalledApps();
    InstalledApps(const InstalledApps&) = delete;
    InstalledApps& operator=(const InstalledApps&) = delete;

    /// The newest index, or none before the first reading has finished. Never waits.
    std::shared_ptr<const Index> current() const;
    /// The newest index; waits for the first reading. Not on the GUI thread.
    std::shared_ptr<const Index> wait() const;
    /// The newest index once one newer than `generation` exists, or after `limit` whatever is
    /// there then (none when no reading has finished).
    std::shared_ptr<const Index> waitNewer(std::uint64_t generation, std::chrono::milliseconds limit) const;
    /// Runs `work` once an index exists: at once on the calling thread when one does, else on
    /// the reading thread right after the first reading. `work` must be short (hand it on).
    void whenReady(std::function<void()> work) const;

    /// `wait()->list()`.
    std::vector<tetherkit::AppEntry> list() const;
    /// `wait()->find(id)`.
    std::optional<std::filesystem::path> find(std::string_view id) const;

private:
    // What the reading thread shares with the callers; the thread holds it too, so that it may
    // outlive this object when the last owner lets go of it on that very thread.
    struct State;
    static void watch(const std::shared_ptr<State>& state);
    static void watchFolders(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace brindlecue
