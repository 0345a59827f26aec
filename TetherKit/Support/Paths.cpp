#include "TetherKit/Support/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tetherkit::paths {
namespace {

std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// The XDG rules: the variable when it holds an absolute path, else the default under home.
std::filesystem::path base(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && *v == '/') return v;
    return home() / fallback;
}

}  // namespace

std::filesystem::path dataHome() { return base("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path configHome() { return base("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path cacheHome() { return base("XDG_CACHE_HOME", ".cache"); }

}  // namespace tetherkit::paths
