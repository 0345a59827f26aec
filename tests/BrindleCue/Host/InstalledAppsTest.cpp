#include "BrindleCue/Host/InstalledApps.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace brindlecue {
namespace {

using Apps = std::vector<tetherkit::AppEntry>;

class InstalledAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("apps-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        // Lowest precedence first, as XDG_DATA_DIRS reversed and then XDG_DATA_HOME.
        write("system", "zeta.desktop", "Name=zeta\n");
        write("system", "alpha.desktop", "Name=Alpha\nName[pt_BR]=Alfa\nName[pt]=Alfa PT\n");
        write("system", "beta.desktop", "Name=beta.app\n");
        write("system", "hidden.desktop", "Name=Hidden\nHidden=true\n");
        write("system", "nodisplay.desktop", "Name=Agent\nNoDisplay=true\n");
        write("system", "link.desktop", "Name=A Link\n", "Link");
        write("system", "vendor/tool.desktop", "Name=Tool\n");
        write("system", "vendor/deeper/buried.desktop", "Name=Buried\n");
        write("system", "dup.desktop", "Name=Old Copy\n");
        write("system", "masked.desktop", "Name=Masked\n");
        write("system", "gnome-only.desktop", "Name=Gnome Only\nOnlyShowIn=GNOME;\n");
        write("system", "not-on-kde.desktop", "Name=Not on KDE\nNotShowIn=KDE;\n");
        write("system", "missing-tool.desktop", "Name=Missing\nTryExec=/nonexistent/brindlecue-tool\n");
        std::ofstream(root_ / "system" / "notes.txt") << "not an entry";
        std::ofstream(root_ / "system" / "broken.desktop") << "\x01garbage [[[";
        write("local", "dup.desktop", "Name=Same\n");
        write("user", "dup.desktop", "Name=New Copy\n");
        write("user", "masked.desktop", "Name=Masked\nHidden=true\n");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void write(const std::string& folder, const std::string& name, const std::string& body,
               const std::string& type = "Application") {
        auto path = root_ / folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "# a comment\n[Desktop Entry]\nType=" << type << "\n" << body << "Exec=true\n";
    }

    InstalledApps apps(std::optional<std::string> locale = "C", std::string desktop = "KDE") {
        InstalledApps::Options options;
        options.roots = {root_ / "system", root_ / "missing", root_ / "local", root_ / "user"};
        options.locale = std::move(locale);
        options.currentDesktop = std::move(desktop);
        options.sortLocale = QLocale(QLocale::English);
        return InstalledApps(options);
    }

    std::filesystem::path root_;
};

TEST_F(InstalledAppsTest, ListsWhatAUserCanLaunchOncePerIdSortedByName) {
    EXPECT_EQ(apps().list(), (Apps{{"Alpha", "alpha.desktop"},
                                   {"beta", "beta.desktop"},
                                   {"New Copy", "dup.desktop"},
                                   {"Tool", "vendor-tool.desktop"},
                                   {"zeta", "zeta.desktop"}}));
}

TEST_F(InstalledAppsTest, NamesFollowTheLocaleAndTheDesktop) {
    auto brazil = apps("pt_BR", "GNOME").list();
    ASSERT_FALSE(brazil.empty());
    EXPECT_EQ(brazil.front(), (tetherkit::AppEntry{"Alfa", "alpha.desktop"}));
    auto names = [](const Apps& list) {
        std::vector<std::string> out;
        for (const auto& app : list) out.push_back(app.name);
        return out;
    };
    EXPECT_EQ(names(brazil), (std::vector<std::string>{"Alfa", "beta", "Gnome Only", "New Copy", "Not on KDE",
                                                        "Tool", "zeta"}));
    EXPECT_EQ(apps("pt_PT").list().front().name, "Alfa PT");
}

TEST_F(InstalledAppsTest, FindsTheEntryThatLaunchesAnId) {
    auto installed = apps();
    EXPECT_EQ(installed.find("dup.desktop"), root_ / "user" / "dup.desktop");
    EXPECT_EQ(installed.find("vendor-tool.desktop"), root_ / "system" / "vendor" / "tool.desktop");
    EXPECT_EQ(installed.find("nodisplay.desktop"), root_ / "system" / "nodisplay.desktop")
        << "an entry kept out of menus can still be started";
    EXPECT_EQ(installed.find("hidden.desktop"), std::nullopt);
    EXPECT_EQ(installed.find("masked.desktop"), std::nullopt) << "the user's Hidden entry deletes it";
    EXPECT_EQ(installed.find("link.desktop"), std::nullopt);
    EXPECT_EQ(installed.find("broken.desktop"), std::nullopt);
    EXPECT_EQ(installed.find("buried.desktop"), std::nullopt);
    EXPECT_EQ(installed.find("vendor/tool.desktop"), std::nullopt);
    EXPECT_EQ(installed.find(std::string("dup.desktop\0x", 13)), std::nullopt);
    EXPECT_EQ(installed.find(""), std::nullopt);
}

TEST(InstalledApps, SessionFoldersPutTheUsersFolderLast) {
    ::setenv("XDG_DATA_DIRS", "/first/share:/second/share", 1);
    ::setenv("XDG_DATA_HOME", "/home/someone/.local/share", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    auto options = InstalledApps::sessionOptions();
    EXPECT_EQ(options.roots, (std::vector<std::filesystem::path>{"/second/share/applications",
                                                                  "/first/share/applications",
                                                                  "/home/someone/.local/share/applications"}));
    EXPECT_EQ(options.currentDesktop, "ubuntu:GNOME");
}

}  // namespace
}  // namespace brindlecue
