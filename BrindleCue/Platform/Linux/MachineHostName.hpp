#pragma once

#include <filesystem>

#include "BrindleCue/Platform/HostName.hpp"

namespace brindlecue {

/// The pretty host name from /etc/machine-info, else the host name.
class MachineHostName final : public HostName {
public:
    explicit MachineHostName(std::filesystem::path machineInfo = "/etc/machine-info");
    std::optional<std::string> localizedName() const override;

private:
    std::filesystem::path machineInfo_;
};

}  // namespace brindlecue
