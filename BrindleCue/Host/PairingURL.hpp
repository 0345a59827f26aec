#pragma once

#include <string>

namespace brindlecue {

/// The link a phone opens to pair: "brindlecue://pair?host=<name>&code=<code>", the name
/// percent-encoded byte by byte (UTF-8, upper-case hex) except for A-Z a-z 0-9 - . _ ~.
std::string pairingURL(const std::string& code, const std::string& hostName);

}  // namespace brindlecue
