/*
 * Checks how InstalledApps turns folders of .desktop files into an index that lists launchable
 * applications, finds an entry by id and names the application behind a window. The fixture writes
 * a small tree and options() points the roots at it, lowest precedence first, so the winner among
 * copies of one id is known. Tests of a fixed tree write their files before constructing
 * InstalledApps; tests that change folders afterwards follow newer generations through until().
 * One test swaps the directory step for a failing one, and the last derives the roots from the XDG
 * variables.
 */
#include "BrindleCue/Host/InstalledApps.hpp"
#include "Support/TestPath.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "TetherKit/Support/Log.hpp"

namespace brindlecue {
namespace {

using Apps = std::vector<tetherkit::AppEntry>;

class InstalledAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = brindlecue::testing::testPath("apps");
        // Files left by a run that ended before TearDown would otherwise join the listing.
        std::filesystem::remove_all(root_);
        // Lowest precedence first, as XDG_DATA_DIRS reversed and then XDG_DATA_HOME.
        write("system", "zeta.desktop", "Name=zeta\n");
        write("system", "alpha.desktop", "Name=Alpha\nName[pt_BR]=Alfa\nName[pt]=Alfa PT\n");
        write("system", "beta.desktop", "Name=beta.app\n");
        write("system", "hidden.desktop", "Name=Hidden\nHidden=true\n");
        write("system", "nodisplay.desktop", "Name=Agent\nNoDisplay=true\n");
        write("system", "link.desktop", "Name=A Link\n", "Link");
        // One folder below a root, the folder name becomes part of the id: vendor/tool.desktop is
        // vendor-tool.desktop.
        write("system", "vendor/tool.desktop", "Name=Tool\n");
        // Two folders below a root, which is deeper than entries are picked up, so no expected
        // list contains it.
        write("system", "vendor/deeper/buried.desktop", "Name=Buried\n");
        write("system", "dup.desktop", "Name=Old Copy\n");
        write("system", "masked.desktop", "Name=Masked\n");
        write("system", "gnome-only.desktop", "Name=Gnome Only\nOnlyShowIn=GNOME;\n");
        write("system", "not-on-kde.desktop", "Name=Not on KDE\nNotShowIn=KDE;\n");
        write("system", "missing-tool.desktop", "Name=Missing\nTryExec=/nonexistent/brindlecue-tool\n");
        std::ofstream(root_ / "system" / "notes.txt") << "not an entry";
        std::ofstream(root_ / "system" / "broken.desktop") << "\x01garbage [[[";
        // The middle of three copies: it outranks system but loses to user, so seeing "Same" would
        // mean the precedence is wrong.
        write("local", "dup.desktop", "Name=Same\n");
        write("user", "dup.desktop", "Name=New Copy\n");
        write("user", "masked.desktop", "Name=Masked\nHidden=true\n");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The body goes between Type and Exec, so it can add any keys of the main group. The leading
    // comment line makes the reader skip text before the group header. Missing folders are
    // created, and an existing file of that name is overwritten.
    void write(const std::string& folder, const std::string& name, const std::string& body,
               const std::string& type = "Application", const std::string& exec = "true") {
        auto path = root_ / folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "# a comment\n[Desktop Entry]\nType=" << type << "\n" << body << "Exec=" << exec << "\n";
    }

    InstalledApps::Options options(std::optional<std::string> locale = "C", std::string desktop = "KDE") {
        InstalledApps::Options options;
        // "missing" is never created, so the tests built on these roots also cover a root that
        // does not exist.
        options.roots = {root_ / "system", root_ / "missing", root_ / "local", root_ / "user"};
        options.locale = std::move(locale);
        options.currentDesktop = std::move(desktop);
        // A fixed collation keeps the expected order independent of the machine's locale.
        options.sortLocale = QLocale(QLocale::English);
        return options;
    }

    InstalledApps apps(std::optional<std::string> locale = "C", std::string desktop = "KDE") {
        return InstalledApps(options(std::move(locale), std::move(desktop)));
    }

    /// The first index for which `holds` is true, waiting for each new reading; none when the
    /// readings stop coming (a guard against a hang, not a time the test relies on).
    template <class Holds>
    std::shared_ptr<const InstalledApps::Index> until(const InstalledApps& installed, Holds holds) {
        auto index = installed.wait();
        // A newer reading may still predate the awaited change or hold part of it, so the
        // predicate is tried again on each one. An unchanged generation means waitNewer timed out;
        // the 20 seconds start afresh with each reading.
        while (!holds(*index)) {
            auto next = installed.waitNewer(index->generation(), std::chrono::seconds(20));
            if (next->generation() == index->generation()) return nullptr;
            index = next;
        }
        return index;
    }

    std::filesystem::path root_;
};

TEST_F(InstalledAppsTest, ListsWhatAUserCanLaunchOncePerIdSortedByName) {
    // The comparison is exact, so it also proves what is left out: hidden, NoDisplay, Link,
    // unparsable and too deeply nested entries, those excluded under KDE, and the one whose
    // TryExec program is absent. "beta.app" is shown without its suffix. The order ignores letter
    // case; by bytes, "beta" would come after "Tool".
    EXPECT_EQ(apps().list(), (Apps{{"Alpha", "alpha.desktop"},
                                   {"beta", "beta.desktop"},
                                   {"New Copy", "dup.desktop"},
                                   {"Tool", "vendor-tool.desktop"},
                                   {"zeta", "zeta.desktop"}}));
}

TEST_F(InstalledAppsTest, NamesFollowTheLocaleAndTheDesktop) {
    auto brazil = apps("pt_BR", "GNOME").list();
    // front() on an empty list is undefined, so the test stops here instead.
    ASSERT_FALSE(brazil.empty());
    EXPECT_EQ(brazil.front(), (tetherkit::AppEntry{"Alfa", "alpha.desktop"}));
    auto names = [](const Apps& list) {
        std::vector<std::string> out;
        for (const auto& app : list) out.push_back(app.name);
        return out;
    };
    // Under GNOME both desktop-restricted entries appear: OnlyShowIn=GNOME now matches, and
    // NotShowIn=KDE no longer applies.
    EXPECT_EQ(names(brazil), (std::vector<std::string>{"Alfa", "beta", "Gnome Only", "New Copy", "Not on KDE",
                                                        "Tool", "zeta"}));
    // There is no Name[pt_PT], so the lookup falls back from the country form to Name[pt].
    EXPECT_EQ(apps("pt_PT").list().front().name, "Alfa PT");
}

TEST_F(InstalledAppsTest, FindsTheEntryThatLaunchesAnId) {
    auto installed = apps();
    EXPECT_EQ(installed.find("dup.desktop"), root_ / "user" / "dup.desktop");
    EXPECT_EQ(installed.find("vendor-tool.desktop"), root_ / "system" / "vendor" / "tool.desktop");
    EXPECT_EQ(installed.find("nodisplay.desktop"), root_ / "system" / "nodisplay.desktop")
        << "an entry kept out of menus can still be started";
    EXPECT_EQ(installed.find("hidden.desktop"), std::nullopt);
    // The Hidden copy in the user folder must win and then remove the id; falling back to the
    // visible system copy would undo the user's deletion.
    EXPECT_EQ(installed.find("masked.desktop"), std::nullopt) << "the user's Hidden entry deletes it";
    EXPECT_EQ(installed.find("link.desktop"), std::nullopt);
    EXPECT_EQ(installed.find("broken.desktop"), std::nullopt);
    EXPECT_EQ(installed.find("buried.desktop"), std::nullopt);
    EXPECT_EQ(installed.find("vendor/tool.desktop"), std::nullopt);
    // The explicit length 13 is 11 characters of "dup.desktop" plus the null and the x. Without it
    // the string would end at the null and equal a valid id.
    EXPECT_EQ(installed.find(std::string("dup.desktop\0x", 13)), std::nullopt);
    EXPECT_EQ(installed.find(""), std::nullopt);
}

struct WindowCase {
    const char* what;
    // The initializers below fill this in the order announced id, class, instance, executable
    // path.
    InstalledApps::WindowFacts window;
    std::optional<std::string> id;
};

TEST_F(InstalledAppsTest, NamesTheApplicationOfAWindow) {
    const auto self = std::filesystem::canonical("/proc/self/exe");
    write("system", "org.example.Viewer.desktop", "Name=Viewer\nStartupWMClass=ViewerMain\n");
    write("system", "editor.desktop", "Name=Editor\n", "Application", "editor --new-window %F");
    // Shares its class with z-shown.desktop and comes first by id, so the expected z-shown result
    // must come from menu visibility and not from name order.
    write("system", "a-helper.desktop", "Name=Helper\nNoDisplay=true\nStartupWMClass=Shared\n");
    write("system", "z-shown.desktop", "Name=Shown\nStartupWMClass=Shared\n");
    // The program to match stands behind env and a variable assignment, so taking the first word
    // of Exec would yield env instead of this test's executable.
    write("system", "checks.desktop", "Name=Checks\n", "Application", "env LANG=C " + self.string() + " %u");
    write("system", "script.desktop", "Name=Script\n", "Application", "sh -c 'echo hi'");
    write("user", "gone.desktop", "Name=Gone\nHidden=true\nStartupWMClass=GoneClass\n");
    // /bin/sh is often a symbolic link, while a running process reports the resolved file.
    // script.desktop starts sh as well, yet a shell must not be identified as that application.
    const auto shell = std::filesystem::canonical("/bin/sh");

    const WindowCase cases[] = {
        {"announced id", {"org.example.Viewer", "", "", {}}, "org.example.Viewer.desktop"},
        {"announced id with .desktop", {"editor.desktop", "x", "y", {}}, "editor.desktop"},
        {"announced id not installed: the class decides", {"org.example.Other", "ViewerMain", "", {}},
         "org.example.Viewer.desktop"},
        {"StartupWMClass, any letter case", {"", "VIEWERMAIN", "", {}}, "org.example.Viewer.desktop"},
        {"StartupWMClass by the instance", {"", "Other", "viewermain", {}}, "org.example.Viewer.desktop"},
        {"id without .desktop", {"", "Editor", "editor", {}}, "editor.desktop"},
        {"an entry shown in menus wins", {"", "Shared", "", {}}, "z-shown.desktop"},
        {"the executable of the process", {"", "Unknown", "unknown", self}, "checks.desktop"},
        {"a shell says nothing", {"", "Unknown", "unknown", shell}, std::nullopt},
        {"a deleted entry names nothing", {"", "GoneClass", "", {}}, std::nullopt},
        {"nothing matches", {"", "Stranger", "stranger", std::filesystem::path("/nonexistent/x")}, std::nullopt},
        {"a window that says nothing", {}, std::nullopt},
        {"announced id that is a path", {"../system/editor", "", "", {}}, std::nullopt},
    };
    // The entries above must be on disk before this reading. The shared pointer keeps the index
    // usable after the temporary InstalledApps is gone.
    auto index = apps().wait();
    for (const auto& c : cases) EXPECT_EQ(index->identify(c.window), c.id) << c.what;
}

TEST_F(InstalledAppsTest, TheIndexFollowsTheFolders) {
    auto settings = options();
    // This root does not exist until the last step creates it.
    settings.roots.push_back(root_ / "later");
    settings.settle = std::chrono::milliseconds(20);
    settings.recheck = std::chrono::milliseconds(50);
    InstalledApps installed(settings);
    // These helpers build predicates for until(). They capture bare pointers, which is fine for
    // the string literals passed here.
    auto has = [](const char* id) { return [id](const InstalledApps::Index& index) { return index.find(id).has_value(); }; };
    auto lacks = [](const char* id) { return [id](const InstalledApps::Index& index) { return !index.find(id); }; };
    auto named = [](const char* id, const char* name) {
        return [id, name](const InstalledApps::Index& index) {
            const auto& list = index.list();
            return std::any_of(list.begin(), list.end(), [&](const auto& app) { return app.bundleID == id && app.name == name; });
        };
    };
    const auto first = installed.wait();
    ASSERT_FALSE(first->find("added.desktop"));

    write("user", "added.desktop", "Name=Added\n");
    // Waiting after each change keeps the steps apart, so a later reading cannot satisfy an
    // earlier expectation by accident.
    EXPECT_TRUE(until(installed, has("added.desktop"))) << "an entry added";
    std::filesystem::remove(root_ / "user" / "added.desktop");
    EXPECT_TRUE(until(installed, lacks("added.desktop"))) << "an entry removed";
    // The target lies in the parent of the roots, which is not itself a root, so the entry leaves
    // the index without being deleted.
    std::filesystem::rename(root_ / "system" / "zeta.desktop", root_ / "zeta.desktop");
    EXPECT_TRUE(until(installed, lacks("zeta.desktop"))) << "an entry moved away";
    std::ofstream(root_ / "user" / "dup.desktop") << "[Desktop Entry]\nType=Application\nName=Edited\nExec=true\n";
    // The id dup.desktop exists before and after the edit, so has() would succeed at once; the new
    // name shows that the content was read again.
    EXPECT_TRUE(until(installed, named("dup.desktop", "Edited"))) << "an entry rewritten in place";
    write("system", "suite/writer.desktop", "Name=Writer\n");
    EXPECT_TRUE(until(installed, has("suite-writer.desktop"))) << "a new vendor folder";
    // The folder itself appeared after the start, so this passes only if it is followed too, not
    // just read once.
    write("system", "suite/calc.desktop", "Name=Calc\n");
    EXPECT_TRUE(until(installed, has("suite-calc.desktop"))) << "an entry in that new folder";
    write("later", "late.desktop", "Name=Late\n");
    EXPECT_TRUE(until(installed, has("late.desktop"))) << "a folder that did not exist at first";
    EXPECT_EQ(installed.list(), installed.current()->list());
}

// A folder whose listing fails part-way through: the step to its next entry reports a read error
// (EIO on a network or FUSE home), or throws as the range-for step over a listing does.
struct PartWayCase {
    const char* what;
    // Relative to the test root; entries directly inside this folder are the ones whose step
    // fails.
    const char* folder;
    bool throws;
};

class AFolderFailingPartWay : public InstalledAppsTest, public ::testing::WithParamInterface<PartWayCase> {};

TEST_P(AFolderFailingPartWay, KeepsTheRestAndAnswersItsWaiters) {
    const auto& row = GetParam();
    write("shared", "alpha.desktop", "Name=Alpha\n");
    write("shared", "beta.desktop", "Name=Beta\n");
    write("shared", "gamma.desktop", "Name=Gamma\n");
    write("home", "mine.desktop", "Name=Mine\n");
    write("home", "vendor/kit.desktop", "Name=Kit\n");
    write("home", "vendor/tool.desktop", "Name=Tool\n");
    const std::set<std::string> everyId{"alpha.desktop", "beta.desktop",       "gamma.desktop",
                                        "mine.desktop",  "vendor-kit.desktop", "vendor-tool.desktop"};

    // Every step away from an entry of the failing folder fails: its listing gives one entry.
    struct Failing {
        std::filesystem::path folder;
        bool throws = false;
        std::mutex mutex;
        // File names the listing handed out before its step failed. The step inserts during a
        // reading while the test body reads the set, hence the mutex.
        std::set<std::string> given;
    };
    // Shared with the step callback, which needs it for as long as readings go on.
    auto failing = std::make_shared<Failing>();
    failing->folder = root_ / row.folder;
    failing->throws = row.throws;
    auto settings = options();
    // Replaces the fixture's roots, so the entries written by SetUp play no part here.
    settings.roots = {root_ / "shared", root_ / "home"};
    settings.settle = std::chrono::milliseconds(20);
    settings.step = [failing](std::filesystem::directory_iterator& at, std::error_code& error) {
        // Compares the direct parent, so with "home/vendor" the entries of home itself still
        // advance normally.
        if (at->path().parent_path() != failing->folder) {
            at.increment(error);
            return;
        }
        {
            std::scoped_lock lock(failing->mutex);
            // The current entry has already been given to the reader, so it is recorded before the
            // failure and counts as kept.
            failing->given.insert(at->path().filename().string());
        }
        const auto eio = std::make_error_code(std::errc::io_error);
        if (failing->throws) throw std::filesystem::filesystem_error("cannot advance the listing", failing->folder, eio);
        error = eio;
    };
    // The first reading waits until a caller waits for it.
    std::promise<void> release;
    // A shared future can be copied along with the settings. Once released, it lets later readings
    // pass without blocking.
    settings.beforeReading = [released = release.get_future().share()] { released.wait(); };

    // Declared before InstalledApps so that it is in place for the first reading and outlives the
    // object.
    tetherkit::CapturingLogSink log;
    InstalledApps installed(settings);
    std::promise<void> ready;
    auto told = ready.get_future();
    // Registered while the first reading is held back, so the callback is a true waiter. It must
    // run once: a second set_value would throw.
    installed.whenReady([&ready] { ready.set_value(); });
    release.set_value();

    ASSERT_EQ(told.wait_for(std::chrono::seconds(20)), std::future_status::ready) << row.what;
    const auto index = installed.wait();
    std::set<std::string> expected = everyId;
    std::size_t missing = 0;
    {
        std::scoped_lock lock(failing->mutex);
        // Directory order is unspecified, so the expectation is worked out from what was given. If
        // shared yields beta.desktop first, alpha and gamma are erased and missing becomes 2. This
        // plain iterator bypasses the failing step.
        for (const auto& file : std::filesystem::directory_iterator(failing->folder)) {
            const auto name = file.path().filename().string();
            if (failing->given.contains(name)) continue;
            // Turns a file name into its id: kit.desktop in home/vendor is vendor-kit.desktop.
            expected.erase(std::string(row.folder).ends_with("vendor") ? "vendor-" + name : name);
            ++missing;
        }
    }
    // Without an entry cut off, the checks below would pass without testing a failure.
    ASSERT_GT(missing, 0u) << row.what << ": the listing was cut short";
    std::set<std::string> listed;
    for (const auto& app : installed.list()) listed.insert(app.bundleID);
    EXPECT_EQ(listed, expected) << row.what;
    EXPECT_EQ(installed.find("mine.desktop"), root_ / "home" / "mine.desktop") << row.what;
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(failing->folder.string()) != std::string::npos;
    })) << row.what << ": the failing folder is logged";

    // The folders are still followed.
    write("home", "later.desktop", "Name=Later\n");
    // home is not the failing folder in any row, so its new entry can be reached by a full
    // listing.
    EXPECT_TRUE(until(installed, [](const InstalledApps::Index& now) { return now.find("later.desktop").has_value(); }))
        << row.what;
}

INSTANTIATE_TEST_SUITE_P(Table, AFolderFailingPartWay,
                         ::testing::Values(PartWayCase{"a root folder reports a read error", "shared", false},
                                           PartWayCase{"a root folder's step throws", "shared", true},
                                           PartWayCase{"a vendor folder reports a read error", "home/vendor", false}),
                         [](const auto& row) {
                             // Test names must be unique and may not contain spaces or
                             // punctuation, so "a root folder's step throws" becomes
                             // "arootfoldersstepthrows".
                             std::string name;
                             for (char c : std::string(row.param.what)) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

TEST(InstalledApps, SessionFoldersPutTheUsersFolderLast) {
    ::setenv("XDG_DATA_DIRS", "/first/share:/second/share", 1);
    ::setenv("XDG_DATA_HOME", "/home/someone/.local/share", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    auto options = InstalledApps::sessionOptions();
    // XDG_DATA_DIRS names the most important folder first, while later roots win here, so the list
    // is reversed and the user's folder follows it.
    EXPECT_EQ(options.roots, (std::vector<std::filesystem::path>{"/second/share/applications",
                                                                  "/first/share/applications",
                                                                  "/home/someone/.local/share/applications"}));
    // The colon-separated value is kept whole, not cut down to its first name.
    EXPECT_EQ(options.currentDesktop, "ubuntu:GNOME");
}

}  // namespace
}  // namespace brindlecue
