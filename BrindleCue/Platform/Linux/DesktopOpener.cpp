#include "BrindleCue/Platform/Linux/DesktopOpener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "BrindleCue/Platform/Linux/OpenFileLimit.hpp"

namespace brindlecue {

namespace {

// Every program started from a desktop entry goes through here: the spawn flags of
// g_app_info_launch, and the child set-up that gives it the open-file limit the application
// started with. (An application the entry starts by D-Bus activation is not our child.)
bool launch(GDesktopAppInfo* app, const std::string* uri) {
    GList* uris = uri ? g_list_prepend(nullptr, const_cast<char*>(uri->c_str())) : nullptr;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(app, uris, nullptr, G_SPAWN_SEARCH_PATH,
                                                                    restoreOpenFileLimitInChild, nullptr, nullptr,
                                                                    nullptr, nullptr);
    g_list_free(uris);
    return launched;
}

}  // namespace

void DesktopOpener::openURL(const std::string& url) { openWithDefaultApplication(url); }

void DesktopOpener::launchApplication(const std::filesystem::path& desktopEntry) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopEntry.c_str());
    if (!info) return;
    launch(info, nullptr);
    g_object_unref(info);
}

bool openWithDefaultApplication(const std::string& uri) {
    // As g_app_info_launch_default_for_uri finds the application, which launches it itself.
    GAppInfo* app = nullptr;
    if (char* scheme = g_uri_parse_scheme(uri.c_str())) {
        app = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
    }
    if (!app) {
        GFile* file = g_file_new_for_uri(uri.c_str());
        app = g_file_query_default_handler(file, nullptr, nullptr);
        g_object_unref(file);
    }
    if (!app) return false;
    const bool launched = G_IS_DESKTOP_APP_INFO(app) && launch(G_DESKTOP_APP_INFO(app), &uri);
    g_object_unref(app);
    return launched;
}

}  // namespace brindlecue
