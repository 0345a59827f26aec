#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brindlecue {

/// The command-line tool of the automation application that imports, signs, lists and runs
/// shortcuts ("list", "run <name>", "sign --mode anyone --input <file> --output <file>").
class ShortcutsTool {
public:
    virtual ~ShortcutsTool() = default;

    /// Runs the tool with `arguments`; its standard output when it exits with status 0, else
    /// none. Blocks; call from background threads only.
    virtual std::optional<std::string> run(const std::vector<std::string>& arguments) = 0;
};

}  // namespace brindlecue
