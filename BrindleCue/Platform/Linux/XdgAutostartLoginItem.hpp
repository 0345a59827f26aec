#pragma once

#include <filesystem>
#include <string>

#include "BrindleCue/Host/HostComponents.hpp"

namespace brindlecue {

/// Start at login through a desktop entry in the XDG autostart folder.
class XdgAutostartLoginItem final : public LoginItem {
public:
    /// `folder`: the autostart folder ($XDG_CONFIG_HOME/autostart); `executable`: the program
    /// to start.
    XdgAutostartLoginItem(std::filesystem::path folder, std::string executable);

    /// The entry exists and is neither hidden nor switched off.
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    const std::filesystem::path& entryPath() const { return entry_; }

    /// The Exec value for a program path, quoted by the desktop entry rules when needed.
    static std::string execValue(const std::string& program);

private:
    std::filesystem::path entry_;
    std::string executable_;
};

}  // namespace brindlecue
