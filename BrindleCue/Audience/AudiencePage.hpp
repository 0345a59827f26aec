#pragma once

#include <memory>
#include <string>

namespace brindlecue {

/// The audience page's bytes, as built into the application.
std::shared_ptr<const std::string> audiencePage();

}  // namespace brindlecue
