#pragma once

#include <filesystem>

namespace brindlecue {

/// The user's standard folders.
class Folders {
public:
    virtual ~Folders() = default;
    /// Where the application keeps its data (XDG data home).
    virtual std::filesystem::path applicationSupport() const = 0;
    virtual std::filesystem::path documents() const = 0;
    virtual std::filesystem::path downloads() const = 0;
    virtual std::filesystem::path caches() const = 0;
};

}  // namespace brindlecue
