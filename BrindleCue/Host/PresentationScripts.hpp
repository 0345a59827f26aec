#pragma once

#include <string>
#include <string_view>

/// What the host asks of the scriptable presentation applications: the script texts, each with
/// the answer its caller relies on. Only running applications are asked for the front document,
/// the slide information and the playing state; the export and the start open documents.
namespace brindlecue::presentation {

inline constexpr std::string_view keynoteID = "com.apple.iWork.Keynote";
/// Compared exactly as written, lower-case "p" included.
inline constexpr std::string_view powerPointID = "com.microsoft.Powerpoint";
inline constexpr std::string_view previewID = "com.apple.Preview";

/// A path as a string literal of the scripting language: backslashes doubled, then double
/// quotes escaped, the whole wrapped in double quotes.
std::string quoted(std::string_view path);

/// The POSIX path of the front document's file; "" when there is none.
std::string keynoteFrontDocumentScript();
/// The POSIX path of the active presentation, or its name when it names no file.
std::string powerPointFrontDocumentScript();

/// "number||total||notes" of the current slide; "0||0||" when nothing can be read.
std::string keynoteSlideInfoScript();
/// The same, only while a slide show window is open.
std::string powerPointSlideInfoScript();

/// "true" while playing, another text otherwise.
std::string keynotePlayingScript();
/// "true" when one of the slide show windows is full screen, "false" otherwise.
std::string powerPointPlayingScript();

/// Exports `deckPath` to the PDF file `outPath`, opening the deck when no open document has its
/// path and closing it again when it was opened here; "ok" on success, "fail" otherwise.
std::string keynoteExportScript(std::string_view deckPath, std::string_view outPath);
std::string powerPointExportScript(std::string_view deckPath, std::string_view outPath);

/// Brings the application forward, opens the deck and starts its show from the first slide;
/// any text answer means started.
std::string keynoteStartScript(std::string_view deckPath);
std::string powerPointStartScript(std::string_view deckPath);

}  // namespace brindlecue::presentation
