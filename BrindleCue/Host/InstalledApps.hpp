#pragma once

#include <QLocale>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TetherKit/Protocol/AppEntry.hpp"

namespace brindlecue {

/// The applications a user can launch, read from the desktop entries of the XDG application
/// folders. The identifier of an application is its desktop-file id ("org.gnome.Calculator.desktop";
/// "vendor-app.desktop" for "vendor/app.desktop"). Nothing is cached: every call reads the folders.
/// Safe on any thread.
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
    };

    /// The folders and locale of this session (XDG_DATA_DIRS, XDG_DATA_HOME, XDG_CURRENT_DESKTOP).
    static Options sessionOptions();

    explicit InstalledApps(Options options);

    /// The applications to show, one per id, sorted by name (localized, case-insensitive).
    std::vector<tetherkit::AppEntry> list() const;

    /// The desktop entry that starts the application with this id (entries hidden from menus
    /// included), or none. Ids holding '/' or NUL name no entry.
    std::optional<std::filesystem::path> find(std::string_view id) const;

private:
    struct Found {
        std::filesystem::path file;
        std::optional<tetherkit::AppEntry> shown;
        bool launchable = false;
    };
    std::vector<std::pair<std::string, Found>> scan() const;

    Options options_;
};

}  // namespace brindlecue
