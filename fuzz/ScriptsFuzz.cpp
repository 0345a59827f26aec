// Script lists arrive from phones and from a file anyone with the user's rights may have edited:
// decoding must refuse bad input cleanly, whatever decodes must have a JSON form (an encoding
// that fell back to "[]" would erase the stored scripts at the next save), and must read back
// equal after being written.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "TetherKit/Scripts/ScriptSync.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tetherkit;
    const ByteView input(reinterpret_cast<const std::byte*>(data), size);
    auto scripts = ScriptSync::decode(input);
    if (!scripts) return 0;
    const Bytes written = ScriptSync::encode(*scripts);
    if (!scripts->empty() && toString(written) == "[]") std::abort();
    auto again = ScriptSync::decode(written);
    if (!again || *again != *scripts) std::abort();
    // Every stamp reads back bit for bit, not only equal.
    for (std::size_t i = 0; i < scripts->size(); ++i)
        if (std::signbit((*again)[i].modifiedMilliseconds()) != std::signbit((*scripts)[i].modifiedMilliseconds()))
            std::abort();
    // A received list folds into unique identifiers, and merging that with itself changes nothing.
    const auto folded = ScriptSync::merge({}, *scripts);
    std::set<Uuid> ids;
    for (const auto& script : folded)
        if (!ids.insert(script.id).second) std::abort();
    if (ScriptSync::merge(folded, folded) != folded) std::abort();
    return 0;
}
