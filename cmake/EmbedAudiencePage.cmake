# Builds the audience page as one self-contained document: the style sheet and the script are
# put in place of their <link> and <script src> lines, the result is written to OUT_HTML (for the
# browser tests) and, as bytes, into OUT_CPP behind `audiencePage()`.
# Run as: cmake -DPAGE_DIR=<dir> -DOUT_CPP=<file> -DOUT_HTML=<file> -P EmbedAudiencePage.cmake
file(READ "${PAGE_DIR}/page.html" html)
file(READ "${PAGE_DIR}/page.css" css)
file(READ "${PAGE_DIR}/page.js" js)

set(css_marker "<link rel=\"stylesheet\" href=\"page.css\">")
set(js_marker "<script src=\"page.js\"></script>")
foreach(marker IN ITEMS css_marker js_marker)
  string(FIND "${html}" "${${marker}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "page.html lacks the line ${${marker}}")
  endif()
endforeach()
# An inlined file must not close its own element early.
string(TOLOWER "${css}" css_lower)
string(TOLOWER "${js}" js_lower)
string(FIND "${css_lower}" "</style" bad_css)
string(FIND "${js_lower}" "</script" bad_js)
if(NOT bad_css EQUAL -1 OR NOT bad_js EQUAL -1)
  message(FATAL_ERROR "page.css or page.js holds a closing tag of its element")
endif()

string(REPLACE "${css_marker}" "<style>\n${css}</style>" html "${html}")
string(REPLACE "${js_marker}" "<script>\n${js}</script>" html "${html}")
file(WRITE "${OUT_HTML}" "${html}")

file(READ "${OUT_HTML}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Twenty bytes a line keeps the generated file readable in a diff tool.
string(REPEAT "'[^']*'," 20 twenty)
string(REGEX REPLACE "(${twenty})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT_CPP}.tmp" "// Generated from BrindleCue/resources/audience by cmake/EmbedAudiencePage.cmake; do not edit.
#include \"BrindleCue/Audience/AudiencePage.hpp\"

namespace brindlecue {
namespace {

constexpr char pageBytes[${size}] = {
    ${bytes}
};

}  // namespace

std::shared_ptr<const std::string> audiencePage() {
    static const auto page = std::make_shared<const std::string>(pageBytes, sizeof pageBytes);
    return page;
}

}  // namespace brindlecue
")
# Rewritten only when it changed, so an unchanged page compiles nothing again.
file(COPY_FILE "${OUT_CPP}.tmp" "${OUT_CPP}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_CPP}.tmp")
