/*
 * Turns start at login on and off through one desktop entry file in the given folder. Enabling
 * writes the file with the program path escaped by execValue(), and disabling removes it. No state
 * is cached: isEnabled() parses the file on each call, so edits by other programs count. File
 * errors are not reported, so a caller must ask isEnabled() to learn whether a change took hold.
 */
#include "BrindleCue/Platform/Linux/XdgAutostartLoginItem.hpp"

#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "TetherKit/Support/Files.hpp"

namespace brindlecue {

namespace {
constexpr std::string_view entryName = "brindlecue.desktop";

// Dropping a trailing carriage return lets files with CRLF line ends parse too.
std::string trim(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return text.substr(start);
}
}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path folder, std::string executable)
    : entry_(std::move(folder) / entryName), executable_(std::move(executable)) {}

std::string XdgAutostartLoginItem::execValue(const std::string& program) {
    // Escaping has two layers. The path /opt/a $b needs quotes for its space and dollar sign; the
    // first loop and the quoting give "/opt/a \$b", and the second loop gives "/opt/a \\$b".
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = program.find_first_of(reserved) != std::string::npos;
    std::string escaped;
    for (char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) escaped.push_back('\\');
        // A literal percent sign is written twice in an Exec value.
        if (c == '%') escaped.push_back('%');
        escaped.push_back(c);
    }
    std::string value = quote ? "\"" + escaped + "\"" : escaped;
    // The string value itself escapes backslashes once more.
    std::string out;
    for (char c : value) {
        if (c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool XdgAutostartLoginItem::isEnabled() const {
    std::optional<tetherkit::Bytes> bytes;
    try {
        bytes = tetherkit::files::read(entry_);
    } catch (const std::exception&) {
        return false;
    }
    if (!bytes) return false;
    std::istringstream lines(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Keys in other groups, or before the first header, must not switch the entry off.
        if (!inEntry) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = trim(line.substr(0, equals));
        auto value = trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    // Neither key disabled the entry, so the file's presence is enough, even if it is empty.
    return true;
}

void XdgAutostartLoginItem::setEnabled(bool enabled) {
    std::error_code ignored;
    if (!enabled) {
        std::filesystem::remove(entry_, ignored);
        return;
    }
    std::string text = "[Desktop Entry]\nType=Application\nName=BrindleCue\nExec=" + execValue(executable_) + "\n";
    try {
        std::filesystem::create_directories(entry_.parent_path(), ignored);
        tetherkit::files::writeAtomically(entry_, tetherkit::asBytes(text), 0644);
    } catch (const std::exception&) {
        // A failure leaves the state as the system has it; the views read it again.
    }
}

}  // namespace brindlecue
