/*
 * Picks the name to show for this computer, trying the machine-info file first and the system's
 * host name second.
 */
#include "BrindleCue/Platform/Linux/MachineHostName.hpp"

#include <QString>
#include <QSysInfo>

#include "TetherKit/Support/Files.hpp"
#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

MachineHostName::MachineHostName(std::filesystem::path machineInfo) : machineInfo_(std::move(machineInfo)) {}

std::optional<std::string> MachineHostName::localizedName() const {
    try {
        // No content or no pretty name falls through to the host name, just as a read error does.
        if (auto bytes = tetherkit::files::read(machineInfo_))
            if (auto pretty = prettyHostName(tetherkit::toString(*bytes))) return pretty;
    } catch (const tetherkit::files::FileError&) {
        // Unreadable: fall back to the host name.
    }
    // Trimming comes last, so a name of only white space ends up empty and gives none.
    auto host = tetherkit::text::trimWhiteSpace(tetherkit::text::repairUTF8(QSysInfo::machineHostName().toStdString()));
    if (host.empty()) return std::nullopt;
    return host;
}

}  // namespace brindlecue
