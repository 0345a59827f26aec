#pragma once

#include <filesystem>

/// XDG base folders (the shared module has no Qt; the application uses QStandardPaths).
namespace tetherkit::paths {

/// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path dataHome();
/// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
/// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheHome();

}  // namespace tetherkit::paths
