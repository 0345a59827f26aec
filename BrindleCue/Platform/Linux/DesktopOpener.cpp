#include "BrindleCue/Platform/Linux/DesktopOpener.hpp"

#include <gio/gdesktopappinfo.h>

#include <QDesktopServices>
#include <QUrl>

namespace brindlecue {

void DesktopOpener::openURL(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void DesktopOpener::launchApplication(const std::filesystem::path& desktopEntry) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopEntry.c_str());
    if (!info) return;
    g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr);
    g_object_unref(info);
}

}  // namespace brindlecue
