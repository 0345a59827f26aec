// The page built into the application is the one document made of the page's three sources.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "BrindleCue/Audience/AudiencePage.hpp"

namespace brindlecue {
namespace {

// Reads the page's sources from the source tree at run time and compares them with the built-in
// page, so a page that lags behind an edited source fails. Binary mode keeps line endings, which
// the size and substring checks depend on.
std::string source(const std::string& name) {
    std::ifstream file(std::string(BRINDLECUE_SOURCE_DIR) + "/BrindleCue/resources/audience/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(AudiencePage, HoldsTheCurrentStyleAndScriptInlineAndLinksNothing) {
    const auto& page = *audiencePage();
    const auto html = source("page.html");
    const auto css = source("page.css");
    const auto js = source("page.js");
    // A file that can't be opened reads as an empty string, so stop before comparing against
    // nothing.
    ASSERT_FALSE(html.empty() || css.empty() || js.empty());

    // Each tag is swapped for an inline block: the 39-byte link tag gives way to 16 bytes of style
    // wrapper plus the CSS. An exact total leaves no room for extra bytes.
    EXPECT_EQ(page.size(), html.size() - std::string(R"(<link rel="stylesheet" href="page.css">)").size() -
                               std::string(R"(<script src="page.js"></script>)").size() +
                               std::string("<style>\n</style>").size() + css.size() +
                               std::string("<script>\n</script>").size() + js.size());
    EXPECT_NE(page.find("<style>\n" + css + "</style>"), std::string::npos);
    EXPECT_NE(page.find("<script>\n" + js + "</script>"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
    EXPECT_NE(page.find("<title>BrindleCue</title>"), std::string::npos);
    // One shared copy: the server never copies the page per request.
    EXPECT_EQ(audiencePage().get(), audiencePage().get());
}

}  // namespace
}  // namespace brindlecue
