#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"

namespace brindlecue {

/// The script store as the host model sees it: merges what its decoder read, answers the
/// presentation application's script as a one-element list, gives the greeting's snapshot and
/// forwards each local change.
class HostScriptsComponent final : public ScriptsStore {
public:
    explicit HostScriptsComponent(std::shared_ptr<HostScripts> store);

    void mergeRemote(std::shared_ptr<const RemoteScripts> scripts) override;
    std::optional<tetherkit::Bytes> importFromKeynote() override;
    tetherkit::Bytes snapshotData() const override;
    void setOnLocalChange(std::function<void(tetherkit::Bytes)> callback) override;

private:
    const std::shared_ptr<HostScripts> store_;
};

}  // namespace brindlecue
