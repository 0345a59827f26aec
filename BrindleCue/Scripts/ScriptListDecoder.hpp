#pragma once

#include <memory>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "TetherKit/Scripts/Script.hpp"

namespace brindlecue {

/// A phone's script list, decoded on its connection task and merged later on the GUI thread.
class DecodedScripts final : public RemoteScripts {
public:
    explicit DecodedScripts(std::vector<tetherkit::Script> list) : scripts(std::move(list)) {}
    const std::vector<tetherkit::Script> scripts;
};

/// Reads the scripts JSON of a phone's `scripts` message for the host model.
class ScriptListDecoder final : public ScriptDecoding {
public:
    std::shared_ptr<const RemoteScripts> decode(tetherkit::ByteView json) const override;
};

}  // namespace brindlecue
