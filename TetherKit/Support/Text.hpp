#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Unicode text helpers. Every text the system keeps is valid UTF-8: outside bytes are repaired
/// where they become text, so later steps (JSON, comparisons) never see broken sequences.
namespace tetherkit::text {

bool isValidUTF8(std::string_view bytes);

/// Returns the bytes with every invalid sequence replaced by U+FFFD.
std::string repairUTF8(std::string_view bytes);

/// Canonical composition (NFC). Invalid input is repaired first.
std::string nfc(std::string_view text);

/// Canonical equivalence: a precomposed "é" equals "e" + U+0301.
bool canonicallyEqual(std::string_view a, std::string_view b);

/// Number of extended grapheme clusters (user-perceived characters).
std::size_t graphemeCount(std::string_view text);

/// The first `count` grapheme clusters; never cuts a cluster (emoji ZWJ sequences, flags,
/// combining marks stay whole).
std::string graphemePrefix(std::string_view text, std::size_t count);

/// True for code points with the Unicode White_Space property.
bool isWhiteSpace(char32_t codePoint);

/// Removes leading and trailing white space (Unicode White_Space, line breaks included).
std::string trimWhiteSpace(std::string_view text);

/// True for the tab and the space separators (general category Zs); line breaks are not spaces.
bool isSpace(char32_t codePoint);

/// Removes leading and trailing spaces (`isSpace`); line breaks stay.
std::string trimSpaces(std::string_view text);

/// Control and format characters (categories Cc and Cf: also the zero-width joiner and the
/// soft hyphen).
bool isControlOrFormat(char32_t codePoint);

/// The code points of valid UTF-8 text (invalid sequences become U+FFFD).
std::u32string codePoints(std::string_view text);

/// UTF-8 of one code point appended to `out`.
void appendUTF8(std::string& out, char32_t codePoint);

/// ISO Latin 1 bytes as UTF-8 text.
std::string latin1ToUTF8(std::string_view bytes);

/// Simple (one to one) case mappings, code point by code point.
std::string lowerCased(std::string_view text);
std::string upperCased(std::string_view text);

}  // namespace tetherkit::text
