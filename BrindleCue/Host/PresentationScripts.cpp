/*
 * Builds the AppleScript texts that ask Keynote and PowerPoint about the open deck and its show,
 * or make them export or start a deck. Nothing runs here: each function only returns a string. The
 * query scripts are fixed texts, while the export and start scripts insert their paths through
 * quoted, so that a path cannot end its string literal early. The front document and slide queries
 * catch errors and turn them into an ordinary answer.
 */
#include "BrindleCue/Host/PresentationScripts.hpp"

namespace brindlecue::presentation {

// A single pass, so the added backslashes are not escaped again: a"b\c becomes "a\"b\\c" with the
// outer quotes. UTF-8 passes through unchanged, since neither special character occurs inside a
// multi-byte sequence.
std::string quoted(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    out += '"';
    return out;
}

std::string keynoteFrontDocumentScript() {
    return "tell application \"Keynote\"\n"
           "  try\n"
           "    return POSIX path of (file of front document)\n"
           "  on error\n"
           "    return \"\"\n"
           "  end try\n"
           "end tell";
}

// Works in two steps. The first try reads the full name, or ends the script with "" when that
// fails. The second converts it to a POSIX path; the coercion to an alias needs an existing file,
// so for a presentation never saved it fails and the name comes back as it was.
std::string powerPointFrontDocumentScript() {
    return "tell application \"Microsoft PowerPoint\"\n"
           "  try\n"
           "    set thePath to full name of active presentation\n"
           "  on error\n"
           "    return \"\"\n"
           "  end try\n"
           "end tell\n"
           "try\n"
           "  return POSIX path of (thePath as alias)\n"
           "on error\n"
           "  return thePath\n"
           "end try";
}

// The notes come last because they are free text that may contain "||" themselves; the two numbers
// cannot, so the first two separators are the real ones. Slide 3 of 12 gives "3||12||" and then
// the notes. The error answer keeps the same shape.
std::string keynoteSlideInfoScript() {
    return "tell application \"Keynote\"\n"
           "  try\n"
           "    tell front document\n"
           "      set s to current slide\n"
           "      return ((slide number of s) as text) & \"||\" & ((count of slides) as text) & \"||\" & "
           "(presenter notes of s)\n"
           "    end tell\n"
           "  on error\n"
           "    return \"0||0||\"\n"
           "  end try\n"
           "end tell";
}

// The first try fails without a slide show window and ends the script. The notes have their own
// try, with notesText set beforehand, so a slide whose notes cannot be read still reports its
// numbers, as in "3||12||".
std::string powerPointSlideInfoScript() {
    return "tell application \"Microsoft PowerPoint\"\n"
           "  try\n"
           "    set n to slide index of slide of slide show view of slide show window 1\n"
           "    set t to count of slides of active presentation\n"
           "  on error\n"
           "    return \"0||0||\"\n"
           "  end try\n"
           "  set notesText to \"\"\n"
           "  try\n"
           "    set notesText to content of text range of text frame of place holder 2 of notes page of "
           "slide n of active presentation\n"
           "  end try\n"
           "  return (n as text) & \"||\" & (t as text) & \"||\" & notesText\n"
           "end tell";
}

std::string keynotePlayingScript() { return "tell application \"Keynote\" to return (playing as text)"; }

// With no slide show window the loop runs zero times and the script falls through to "false".
std::string powerPointPlayingScript() {
    return "tell application \"Microsoft PowerPoint\"\n"
           "  repeat with i from 1 to (count slide show windows)\n"
           "    if is full screen of slide show window i then return \"true\"\n"
           "  end repeat\n"
           "end tell\n"
           "return \"false\"";
}

// The path is compared with and without a final slash, because a deck stored as a folder package
// has one in its POSIX path. Each comparison has its own try, so a document without a file does
// not stop the search. openedHere keeps a deck that was already open from being closed, and both
// the failing and the successful export honour it.
std::string keynoteExportScript(std::string_view deckPath, std::string_view outPath) {
    return "set srcPath to " + quoted(deckPath) + "\nset outFile to POSIX file " + quoted(outPath) +
           "\n"
           "tell application \"Keynote\"\n"
           "  set theDoc to missing value\n"
           "  set openedHere to false\n"
           "  repeat with aDoc in documents\n"
           "    try\n"
           "      if POSIX path of (file of aDoc) is srcPath then set theDoc to aDoc\n"
           "    end try\n"
           "    try\n"
           "      if POSIX path of (file of aDoc) is (srcPath & \"/\") then set theDoc to aDoc\n"
           "    end try\n"
           "  end repeat\n"
           "  if theDoc is missing value then\n"
           "    set theDoc to open (POSIX file srcPath)\n"
           "    set openedHere to true\n"
           "  end if\n"
           "  try\n"
           "    export theDoc to outFile as PDF\n"
           "  on error\n"
           "    if openedHere then close theDoc saving no\n"
           "    return \"fail\"\n"
           "  end try\n"
           "  if openedHere then close theDoc saving no\n"
           "end tell\n"
           "return \"ok\"";
}

// The full name is compared with both the POSIX and the colon-separated HFS form of the path, so
// either spelling finds an open deck. The result of open is not used; the deck is taken from the
// active presentation afterwards. Closing follows the same openedHere rule as in
// keynoteExportScript.
std::string powerPointExportScript(std::string_view deckPath, std::string_view outPath) {
    return "set srcPath to " + quoted(deckPath) +
           "\nset srcHFS to (POSIX file srcPath) as text\nset outFile to POSIX file " + quoted(outPath) +
           "\n"
           "tell application \"Microsoft PowerPoint\"\n"
           "  set theDoc to missing value\n"
           "  set openedHere to false\n"
           "  -- by index: a loop over the presentations themselves never ends in PowerPoint\n"
           "  repeat with i from 1 to (count presentations)\n"
           "    set p to presentation i\n"
           "    if (full name of p) is srcPath or (full name of p) is srcHFS then\n"
           "      set theDoc to p\n"
           "      exit repeat\n"
           "    end if\n"
           "  end repeat\n"
           "  if theDoc is missing value then\n"
           "    open (POSIX file srcPath)\n"
           "    set theDoc to active presentation\n"
           "    set openedHere to true\n"
           "  end if\n"
           "  try\n"
           "    save theDoc in outFile as save as PDF\n"
           "  on error\n"
           "    if openedHere then close theDoc saving no\n"
           "    return \"fail\"\n"
           "  end try\n"
           "  if openedHere then close theDoc saving no\n"
           "end tell\n"
           "return \"ok\"";
}

// Keynote's open returns the document, so the show starts on exactly that one, without a search by
// path.
std::string keynoteStartScript(std::string_view deckPath) {
    return "tell application \"Keynote\"\n"
           "  activate\n"
           "  set d to open POSIX file " +
           quoted(deckPath) +
           "\n"
           "  start d from first slide of d\n"
           "end tell\n"
           "return \"ok\"";
}

// The slide show settings may not be readable right after opening, so the script tries up to 40
// times with 0.25 seconds between, about 10 seconds of waiting. Each try begins with the active
// presentation and prefers one whose full name matches either path form. If no try succeeds, s is
// never set and the next statement raises an error, so "ok" is not returned.
std::string powerPointStartScript(std::string_view deckPath) {
    return "set srcPath to " + quoted(deckPath) +
           "\nset srcHFS to (POSIX file srcPath) as text\n"
           "tell application \"Microsoft PowerPoint\"\n"
           "  activate\n"
           "  open POSIX file srcPath\n"
           "  repeat 40 times\n"
           "    try\n"
           "      set pres to active presentation\n"
           "      repeat with i from 1 to (count presentations)\n"
           "        if (full name of presentation i) is srcPath or (full name of presentation i) is srcHFS then\n"
           "          set pres to presentation i\n"
           "        end if\n"
           "      end repeat\n"
           "      set s to slide show settings of pres\n"
           "      exit repeat\n"
           "    on error\n"
           "      delay 0.25\n"
           "    end try\n"
           "  end repeat\n"
           "  set show type of s to slide show type speaker\n"
           "  set range type of s to slide show range show all\n"
           "  run slide show s\n"
           "end tell\n"
           "return \"ok\"";
}

}  // namespace brindlecue::presentation
