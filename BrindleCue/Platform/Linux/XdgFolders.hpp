#pragma once

#include "BrindleCue/Platform/Folders.hpp"

namespace brindlecue {

/// The XDG folders, through QStandardPaths (XDG_DATA_HOME, XDG_DOCUMENTS_DIR, …).
class XdgFolders final : public Folders {
public:
    std::filesystem::path applicationSupport() const override;
    std::filesystem::path documents() const override;
    std::filesystem::path downloads() const override;
    std::filesystem::path caches() const override;
};

}  // namespace brindlecue
