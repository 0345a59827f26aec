/*
 * Tests where the computer's display name comes from and how settings are kept. The name is parsed
 * from a machine-info file, falls back to the system host name when that file is absent, and
 * becomes "Mac" when no name is found at all. The settings test writes to a file in a temporary
 * folder and reads it back through a second object.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "BrindleCue/Platform/HostName.hpp"
#include "BrindleCue/Platform/Linux/MachineHostName.hpp"
#include "BrindleCue/Platform/Linux/SettingsUserDefaults.hpp"
#include "TetherKit/Support/Files.hpp"

using namespace brindlecue;

namespace {

TEST(HostName, PrettyHostNameFromMachineInfo) {
    struct Case {
        const char* file;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Maria's Laptop\"\n", "Maria's Laptop"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Sala \"B\"'\nDEPLOYMENT=x\n", "Sala \"B\""},
        {"PRETTY_HOSTNAME=Estúdio\\ 3", "Estúdio 3"},
        {"PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"unterminated\n", std::nullopt},
        {"# PRETTY_HOSTNAME=commented\n", std::nullopt},
        {"", std::nullopt},
        {"PRETTY_HOSTNAME=\"bad \xff byte\"", "bad \uFFFD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(prettyHostName(c.file), c.name) << c.file;
}

struct FixedHost : HostName {
    std::optional<std::string> name;
    std::optional<std::string> localizedName() const override { return name; }
};

TEST(HostName, DisplayNameFallsBackToMac) {
    FixedHost none;
    EXPECT_EQ(displayName(none), "Mac");
    FixedHost named;
    named.name = "Estúdio";
    EXPECT_EQ(displayName(named), "Estúdio");
}

TEST(HostName, MachineInfoFileWinsOverTheHostName) {
    QTemporaryDir dir;
    auto path = std::filesystem::path(dir.path().toStdString()) / "machine-info";
    tetherkit::files::writeAtomically(path, tetherkit::asBytes("PRETTY_HOSTNAME=\"Palco\"\n"));
    EXPECT_EQ(MachineHostName(path).localizedName(), "Palco");
    // Without the file the system host name is used (a machine always has one here).
    auto fallback = MachineHostName(path.parent_path() / "absent").localizedName();
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->empty());
}

TEST(UserDefaults, StoresStringsAndBooleansPerKey) {
    QTemporaryDir dir;
    auto file = dir.filePath("defaults.ini");
    {
        // The inner scope destroys this object before the file is opened again. A key never set
        // reads as no string, or as false.
        SettingsUserDefaults defaults(file);
        EXPECT_EQ(defaults.string("relayURL"), std::nullopt);
        EXPECT_FALSE(defaults.boolean("internetEnabled"));
        defaults.setString("deckFilePath", "/home/ana/Apresentação.pdf");
        defaults.setBoolean("internetEnabled", true);
    }
    SettingsUserDefaults reopened(file);
    EXPECT_EQ(reopened.string("deckFilePath"), "/home/ana/Apresentação.pdf");
    EXPECT_TRUE(reopened.boolean("internetEnabled"));
    // Removing a key must bring back "no value", not leave an empty string.
    reopened.remove("deckFilePath");
    EXPECT_EQ(reopened.string("deckFilePath"), std::nullopt);
}

}  // namespace
