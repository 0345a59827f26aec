/*
 * Maps each folder of the Folders interface to one QStandardPaths location, asked afresh on every
 * call.
 */
#include "BrindleCue/Platform/Linux/XdgFolders.hpp"

#include <QStandardPaths>

namespace brindlecue {
namespace {
std::filesystem::path location(QStandardPaths::StandardLocation which) {
    // Qt returns an empty string when it cannot determine a location, which becomes an empty path
    // here; nothing in this helper creates the folder.
    return std::filesystem::path(QStandardPaths::writableLocation(which).toStdString());
}
}  // namespace

std::filesystem::path XdgFolders::applicationSupport() const { return location(QStandardPaths::GenericDataLocation); }
std::filesystem::path XdgFolders::documents() const { return location(QStandardPaths::DocumentsLocation); }
std::filesystem::path XdgFolders::downloads() const { return location(QStandardPaths::DownloadLocation); }
std::filesystem::path XdgFolders::caches() const { return location(QStandardPaths::GenericCacheLocation); }

}  // namespace brindlecue
