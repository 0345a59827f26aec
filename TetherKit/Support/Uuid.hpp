#pragma once

#include <string>

namespace tetherkit {

/// A fresh random (version 4) UUID in its 36-character text form, upper-case hexadecimal.
std::string makeUUIDString();

}  // namespace tetherkit
