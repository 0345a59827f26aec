/*
 * Builds the Linux deck components against a throwaway home folder and checks what each answers
 * when nothing else on the machine plays along. The environment is changed first, so the download
 * folder resolves inside the test tree. One empty file then goes through the file component, and
 * its notice goes back over a fake connection. The update check and the key callback are looked at
 * last.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdlib>
#include <fstream>

#include "BrindleCue/Host/DeckComponents.hpp"
#include "BrindleCue/Host/FileReceiver.hpp"
#include "BrindleCue/Host/UpdateChecker.hpp"
#include "Support/FakeConnection.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
namespace fs = std::filesystem;

namespace {

/// Points the XDG folders of this process at a fresh tree for the test's duration.
class ScopedHome {
public:
    explicit ScopedHome(const fs::path& root) : root_(root) {
        // A tree left by a run that broke off would otherwise mix with this one.
        fs::remove_all(root_);
        fs::create_directories(root_ / "config");
        std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n";
        save("HOME", root_.string());
        save("XDG_CONFIG_HOME", (root_ / "config").string());
        save("XDG_CACHE_HOME", (root_ / "cache").string());
    }
    ~ScopedHome() {
        // A variable that was unset before is unset again, not set to an empty string, which
        // programs may read differently.
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        fs::remove_all(root_);
    }

private:
    void save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv runs, since setenv may invalidate the pointer
        // getenv returned.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(DeckComponentsTest, LinuxComponentsInPlace) {
    const auto homePath = brindlecue::testing::testPath("deck-components-home");
    // Declared before the components, so it is destroyed after them: the tree and the variables
    // outlast everything that uses them.
    ScopedHome home(homePath);
    HostComponents components;
    std::vector<int> keys;
    QObject context;
    installDeckComponents(components, &context, [&](int code, std::uint64_t) { keys.push_back(code); },
                          std::make_shared<InstalledApps>(InstalledApps::Options{}));
    // An assertion, not an expectation, because the lines below dereference these pointers.
    ASSERT_TRUE(components.deck && components.probes && components.frontApp && components.files && components.focus &&
                components.updates);

    // No presentation application answers here.
    auto slide = components.probes->currentSlideInfo();
    EXPECT_EQ(slide.number, 0);
    EXPECT_EQ(slide.total, 0);
    EXPECT_EQ(components.probes->presentationPlayingState(), std::nullopt);
    EXPECT_FALSE(components.focus->isInstalled());

    // Files land in the XDG download folder.
    std::vector<std::string> notices;
    auto phone = testsupport::FakeConnection::make([&](const tetherkit::TetherMessage& m) {
        notices.push_back(m.getIf<tetherkit::message::Notice>()->value);
    });
    const Reply reply = phone->reply();
    // The announced size is 0, so the file is complete without a chunk between begin and end.
    components.files->handle(tetherkit::message::FileBegin{"1", "a.txt", 0}, reply);
    components.files->handle(tetherkit::message::FileEnd{"1"}, reply);
    EXPECT_EQ(notices, std::vector<std::string>{"Recebido no Mac: Downloads/Pocket Steer/a.txt"});
    EXPECT_TRUE(fs::exists(homePath / "Baixados" / "Pocket Steer" / "a.txt"));

    // The update check asks nothing while the manifest host is the placeholder.
    int done = 0;
    components.updates->check([&] { ++done; });
    // No event loop runs in between, so the callback has to come before this line is reached.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(components.updates->available(), std::nullopt);
    EXPECT_TRUE(keys.empty());
}
