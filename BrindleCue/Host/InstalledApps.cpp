#include "BrindleCue/Host/InstalledApps.hpp"

#include <glib.h>
#include <unistd.h>

#include <QCollator>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>

namespace brindlecue {

namespace {

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;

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

bool executableExists(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    for (const auto& folder : split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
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

InstalledApps::InstalledApps(Options options) : options_(std::move(options)) {}

std::vector<std::pair<std::string, InstalledApps::Found>> InstalledApps::scan() const {
    const auto desktops = split(options_.currentDesktop, ':');
    std::map<std::string, Found> found;
    std::vector<std::string> order;

    auto collect = [&](const std::filesystem::path& file, const std::string& id) {
        Found entry{file, std::nullopt, false};
        KeyFile keys(g_key_file_new(), &g_key_file_free);
        // The entry in the folder of higher precedence decides, also when it cannot be read or
        // hides the application: it replaces (or deletes) what an earlier folder gave.
        if (g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr) &&
            stringValue(keys.get(), "Type") == "Application" && !booleanValue(keys.get(), "Hidden")) {
            const char* locale = options_.locale ? options_.locale->c_str() : nullptr;
            gchar* name = g_key_file_get_locale_string(keys.get(), group, "Name", locale, nullptr);
            auto tryExec = stringValue(keys.get(), "TryExec");
            if (name != nullptr) {
                entry.launchable = true;
                if (!booleanValue(keys.get(), "NoDisplay") && shownOnDesktop(keys.get(), desktops) &&
                    (!tryExec || executableExists(*tryExec))) {
                    entry.shown = tetherkit::AppEntry{withoutAppExtension(name), id};
                }
                g_free(name);
            }
        }
        if (!found.contains(id)) order.push_back(id);
        found.insert_or_assign(id, std::move(entry));
    };

    auto isEntry = [](const std::filesystem::directory_entry& item) {
        std::error_code error;
        return item.path().extension() == ".desktop" && item.is_regular_file(error);
    };

    for (const auto& root : options_.roots) {
        std::error_code error;
        std::filesystem::directory_iterator listing(root, error);
        if (error) continue;
        for (const auto& item : listing) {
            if (isEntry(item)) {
                collect(item.path(), item.path().filename().string());
                continue;
            }
            std::error_code typeError;
            if (!item.is_directory(typeError) || typeError) continue;
            // One folder level deep; its name becomes part of the id.
            std::error_code subError;
            std::filesystem::directory_iterator inner(item.path(), subError);
            if (subError) continue;
            for (const auto& sub : inner) {
                if (isEntry(sub)) {
                    collect(sub.path(), item.path().filename().string() + "-" + sub.path().filename().string());
                }
            }
        }
    }

    std::vector<std::pair<std::string, Found>> out;
    for (const auto& id : order) out.emplace_back(id, found.at(id));
    return out;
}

std::vector<tetherkit::AppEntry> InstalledApps::list() const {
    std::vector<tetherkit::AppEntry> apps;
    for (auto& [id, entry] : scan()) {
        if (entry.shown) apps.push_back(std::move(*entry.shown));
    }
    QCollator collator(options_.sortLocale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(), [&](const tetherkit::AppEntry& a, const tetherkit::AppEntry& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return apps;
}

std::optional<std::filesystem::path> InstalledApps::find(std::string_view id) const {
    if (id.empty() || id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    for (auto& [entryId, entry] : scan()) {
        if (entryId == id && entry.launchable) return entry.file;
    }
    return std::nullopt;
}

}  // namespace brindlecue
