// The GUI thread's share of opening an application from the phone (`launchApp`, and the
// Launchpad command that looks for ids no Linux desktop has), with 1,000 desktop entries in the
// application folder. The launcher is a fake that only counts, so nothing is started.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BrindleCue/Host/InputFakes.hpp"
#include "BrindleCue/Host/InputInjector.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"

namespace {

using namespace brindlecue;

constexpr int entryCount = 1000;

class CountingOpener final : public Opener {
public:
    void openURL(const std::string&) override {}
    void launchApplication(const std::filesystem::path&) override { ++launched; }
    long launched = 0;
};

/// A folder of `entryCount` desktop entries, like a well-stocked /usr/share/applications.
struct Fixture {
    Fixture() {
        folder = std::filesystem::temp_directory_path() / ("launch-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < entryCount; ++i) {
            const std::string id = "org.example.App" + std::to_string(i);
            std::ofstream(folder / (id + ".desktop"))
                << "[Desktop Entry]\nType=Application\nName=Application " << i << "\nName[pt_BR]=Aplicativo " << i
                << "\nName[de]=Anwendung " << i << "\nGenericName=Tool\nComment=Does things number " << i
                << "\nExec=/usr/bin/app" << i << " %U\nIcon=" << id << "\nTerminal=false\nCategories=Utility;\n"
                << "StartupWMClass=App" << i << "\nMimeType=text/plain;\n";
        }
        InstalledApps::Options apps;
        apps.roots = {folder};
        apps.locale = "C";
        InputInjector::Services services;
        services.sink = std::make_shared<test::FakeInputSink>();
        services.trusted = [] { return true; };
        services.clipboard = std::make_shared<test::FakeClipboard>();
        services.opener = opener;
        services.session = std::make_shared<test::FakeSession>();
        services.main = std::make_shared<test::FakeMainQueue>();
        services.apps = std::make_shared<InstalledApps>(apps);
        injector = std::make_shared<InputInjector>(services);
        // The list the phone asks for first; it also makes sure the folder has been read once.
        benchmark::DoNotOptimize(injector->installedApps());
    }
    ~Fixture() {
        injector.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::shared_ptr<CountingOpener> opener = std::make_shared<CountingOpener>();
    std::shared_ptr<InputInjector> injector;
};

// What the GUI thread runs for one `launchApp`: the entry's lookup and the (fake) launch.
void LaunchAppOnTheGuiThread(benchmark::State& state) {
    Fixture fixture;
    const std::string id = "org.example.App" + std::to_string(entryCount / 2) + ".desktop";
    for (auto _ : state) fixture.injector->openApp(id);
    if (fixture.opener->launched != static_cast<long>(state.iterations())) state.SkipWithError("the entry was not found");
    state.counters["entries"] = entryCount;
}
BENCHMARK(LaunchAppOnTheGuiThread)->Unit(benchmark::kMicrosecond);

// The Launchpad command on the GUI thread: two ids that no entry has.
void LaunchpadOnTheGuiThread(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) fixture.injector->openLaunchpad();
    state.counters["entries"] = entryCount;
}
BENCHMARK(LaunchpadOnTheGuiThread)->Unit(benchmark::kMicrosecond);

}  // namespace
