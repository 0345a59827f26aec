/*
 * Tests a login item kept on disk as a desktop-entry file: switching it on writes the file,
 * switching it off deletes it, and isEnabled reads back what the file says, also when a test wrote
 * it by hand. The fixture picks a randomly named root under the temporary directory for each test
 * and removes it afterwards, so runs do not meet. The quoting of the Exec value is checked without
 * touching the disk.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <fstream>

#include "BrindleCue/Platform/Linux/XdgAutostartLoginItem.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Crypto.hpp"

using brindlecue::XdgAutostartLoginItem;

namespace {

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        tetherkit::Bytes random(8);
        tetherkit::crypto::randomBytes(random);
        root = std::filesystem::temp_directory_path() / ("brindlecue-autostart-" + tetherkit::hexLower(random));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::filesystem::path root;
};

TEST_F(LoginItemTest, OnWritesAnEntryOffRemovesIt) {
    // Nothing has created this folder yet, so setEnabled(true) has to.
    XdgAutostartLoginItem item(root / "autostart", "/opt/brindle cue/bin/brindlecue");
    EXPECT_FALSE(item.isEnabled());
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(read(item.entryPath()),
              "[Desktop Entry]\nType=Application\nName=BrindleCue\nExec=\"/opt/brindle cue/bin/brindlecue\"\n");
    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    item.setEnabled(false);  // nothing to remove: no failure
}

TEST_F(LoginItemTest, AHiddenOrSwitchedOffEntryIsOff) {
    XdgAutostartLoginItem item(root, "/usr/bin/brindlecue");
    std::filesystem::create_directories(root);
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::ofstream(item.entryPath()) << "[Desktop Entry]\nType=Application\n" << line << "\n";
        EXPECT_FALSE(item.isEnabled()) << line;
    }
    // Hidden=true in another group must not switch the entry off.
    std::ofstream(item.entryPath()) << "[Desktop Entry]\nHidden=false\n[Other]\nHidden=true\n";
    EXPECT_TRUE(item.isEnabled());
}

TEST(LoginItemExec, QuotesByTheDesktopEntryRules) {
    EXPECT_EQ(XdgAutostartLoginItem::execValue("/usr/bin/brindlecue"), "/usr/bin/brindlecue");
    EXPECT_EQ(XdgAutostartLoginItem::execValue("/a b/c"), "\"/a b/c\"");
    // Escaped twice: quoting turns $ into \$, then the string value doubles that backslash.
    EXPECT_EQ(XdgAutostartLoginItem::execValue("/a$b"), "\"/a\\\\$b\"");
    EXPECT_EQ(XdgAutostartLoginItem::execValue("/50%/x"), "/50%%/x");
}

}  // namespace
