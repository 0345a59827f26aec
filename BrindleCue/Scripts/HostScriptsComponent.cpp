/*
 * Adapts the shared script store to the interface the host model uses, passing decoded phone lists
 * to the merge and handing scripts back as encoded bytes.
 */
#include "BrindleCue/Scripts/HostScriptsComponent.hpp"

#include <cassert>

#include "BrindleCue/Scripts/ScriptListDecoder.hpp"
#include "TetherKit/Scripts/ScriptSync.hpp"

namespace brindlecue {

HostScriptsComponent::HostScriptsComponent(std::shared_ptr<HostScripts> store) : store_(std::move(store)) {
    assert(store_);
}

void HostScriptsComponent::mergeRemote(std::shared_ptr<const RemoteScripts> scripts) {
    // Only this store's decoder makes these lists.
    const auto* decoded = dynamic_cast<const DecodedScripts*>(scripts.get());
    // Stops debug builds; where assertions are compiled out, the next test skips a null or foreign
    // list.
    assert(decoded && "a list from another decoder");
    if (decoded) store_->mergeRemote(decoded->scripts);
}

std::optional<tetherkit::Bytes> HostScriptsComponent::importFromKeynote() {
    auto script = store_->importFromKeynote();
    if (!script) return std::nullopt;
    return tetherkit::ScriptSync::encode({*script});
}

tetherkit::Bytes HostScriptsComponent::snapshotData() const { return store_->snapshotData(); }

void HostScriptsComponent::setOnLocalChange(std::function<void(tetherkit::Bytes)> callback) {
    // An empty callback must not be wrapped: the lambda would make onLocalChange look set, and
    // tellPhones would then call an empty function, which throws.
    if (!callback) {
        store_->onLocalChange = nullptr;
        return;
    }
    store_->onLocalChange = [callback = std::move(callback)](const tetherkit::Bytes& bytes) { callback(bytes); };
}

}  // namespace brindlecue
