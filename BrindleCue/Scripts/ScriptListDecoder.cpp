/*
 * Turns a phone's scripts JSON into a shared read-only list; input that fails to decode gives
 * null, not an empty list.
 */
#include "BrindleCue/Scripts/ScriptListDecoder.hpp"

#include "TetherKit/Scripts/ScriptSync.hpp"

namespace brindlecue {

std::shared_ptr<const RemoteScripts> ScriptListDecoder::decode(tetherkit::ByteView json) const {
    auto scripts = tetherkit::ScriptSync::decode(json);
    if (!scripts) return nullptr;
    return std::make_shared<const DecodedScripts>(std::move(*scripts));
}

}  // namespace brindlecue
