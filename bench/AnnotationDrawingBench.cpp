// The phone's pen on the drawing overlay: GUI-thread processor time per pen move, with the moves
// arriving 120 a second as a fast phone sends them, at 1920 × 1080 and 3840 × 2160, on a private
// Xvfb without and with a compositing manager (xcompmgr). Each size runs in a child process of
// its own, since a Qt application keeps the X server it started on. Figures only.
//
// Time per move: the GUI thread's processor time from one move to the next, i.e. the command
// itself and every frame, reshape and event it causes. "behind_ms" is how far the drawing lagged
// behind the pen when the stroke ended (0 when it kept up); "frames" the frames shown per move.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Screen/AnnotationOverlay.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "Support/Compositor.hpp"
#include "Support/Xvfb.hpp"

namespace {

using namespace brindlecue;
using tetherkit::AnnotationColor;
using tetherkit::AnnotationCommand;
using tetherkit::AnnotationKind;
using tetherkit::AnnotationTool;
using Steady = std::chrono::steady_clock;

constexpr int movesPerStroke = 240;
constexpr int strokesPerRun = 1;
constexpr auto movePeriod = std::chrono::microseconds(1'000'000 / 120);

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the GUI thread's events until `deadline` without spinning: the thread sleeps in its
// event loop while nothing happens.
void runEventsUntil(Steady::time_point deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(left), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventsUntilTrue(const std::function<bool()>& done) {
    const auto limit = Steady::now() + std::chrono::seconds(20);
    while (!done() && Steady::now() < limit) runEventsUntil(Steady::now() + std::chrono::milliseconds(10));
    return done();
}

// A pen stroke across the screen along a gentle wave, a few pixels per move.
AnnotationCommand strokeCommand(int index) {
    const int stroke = index / (movesPerStroke + 1);
    const int step = index % (movesPerStroke + 1);
    const double y0 = 0.25 + 0.2 * stroke;
    if (step == movesPerStroke) return AnnotationCommand::End{};
    const double f = static_cast<double>(step) / movesPerStroke;
    const double x = 0.1 + 0.8 * f;
    const double y = y0 + 0.08 * std::sin(12.0 * f);
    if (step == 0) return AnnotationCommand::Begin{AnnotationTool{AnnotationKind::pen, AnnotationColor::red, 0.004}, x, y};
    return AnnotationCommand::Move{x, y};
}

std::shared_ptr<AnnotationRecorder> quietRecorder() {
    AnnotationRecorder::Options o;
    o.canCapture = [] { return false; };
    o.snapshot = [](DisplayId) { return std::optional<ScaledJPEG>(); };
    o.slideInfo = [] { return tetherkit::message::SlideInfo{0, 0, ""}; };
    o.deckURL = [] { return std::optional<std::filesystem::path>(); };
    o.documents = [] { return std::filesystem::temp_directory_path(); };
    o.dateText = [] { return QStringLiteral("2026-12-17 08.30"); };
    o.reveal = [](const std::filesystem::path&) {};
    o.onMain = [](std::function<void()> work) { work(); };
    return std::make_shared<AnnotationRecorder>(o);
}

void PenMoves(benchmark::State& state, bool withCompositor) {
    std::optional<test::Compositor> compositor;
    if (withCompositor) compositor.emplace();
    // Either way the overlay finds the display as it is now.
    const bool ready = runEventsUntilTrue([&] {
        setCompositorRunningForTesting(std::nullopt);
        return compositorRunning() == withCompositor;
    });
    if (!ready) return state.SkipWithError("the compositor did not come up");

    auto recorder = quietRecorder();
    AnnotationOverlay::Options options;
    options.screen = [] { return QGuiApplication::primaryScreen(); };
    options.displayOf = [](QScreen*) { return DisplayId{1}; };
    AnnotationOverlay overlay(recorder, options);
    int index = 0;
    overlay.handle(strokeCommand(index++));
    QQuickWindow* window = overlay.window();
    if (!window || !runEventsUntilTrue([&] { return window->isExposed(); }))
        return state.SkipWithError("the overlay was not shown");
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });

    auto due = Steady::now();
    double behind = 0;
    for (auto _ : state) {
        const double before = threadSeconds();
        const auto command = strokeCommand(index++);
        overlay.handle(command);
        due += movePeriod;
        if (command.kind() == AnnotationCommand::Case::end)
            behind = std::max(0.0, std::chrono::duration<double, std::milli>(Steady::now() - due).count());
        runEventsUntil(due);
        state.SetIterationTime(threadSeconds() - before);
    }
    state.counters["behind_ms"] = behind;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    overlay.handle(AnnotationCommand::Close{});
    recorder->drain();
}

// One child per size: `<program> --annotation-screen=WxH [benchmark flags]`.
int runChild(const std::string& screen, int argc, char** argv) {
    std::unique_ptr<test::Xvfb> xvfb;
    try {
        xvfb = std::make_unique<test::Xvfb>(screen + "x24");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no Xvfb: %s\n", e.what());
        return 1;
    }
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The scene graph of machines without a GPU, which every view must support.
    setenv("QT_QUICK_BACKEND", "software", 1);
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);
    for (const bool compositor : {false, true}) {
        const std::string name =
            "PenMove/" + screen + (compositor ? "/compositor" : "/no_compositor");
        benchmark::RegisterBenchmark(name.c_str(), [compositor](benchmark::State& s) { PenMoves(s, compositor); })
            ->Iterations(strokesPerRun * (movesPerStroke + 1) - 1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static const char flag[] = "--annotation-screen=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0) {
            const std::string screen = argv[i] + sizeof flag - 1;
            std::vector<char*> rest(argv, argv + argc);
            rest.erase(rest.begin() + i);
            int restArgc = static_cast<int>(rest.size());
            rest.push_back(nullptr);
            return runChild(screen, restArgc, rest.data());
        }
    }
    int status = 0;
    for (const char* screen : {"1920x1080", "3840x2160"}) {
        std::string size = std::string(flag) + screen;
        std::vector<char*> args{argv[0], size.data()};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        std::fflush(stdout);
        pid_t child = -1;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) return 1;
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
    }
    return status;
}
