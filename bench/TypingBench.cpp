// Typing a text from the phone on a private Xvfb through the real injector: 500 distinct CJK
// characters, which the layout lacks and which share the display's few free keys, beside 500
// letters of the layout. Typing holds the input queue, so this is how long the phone's other
// input waits behind such a text. A window reads the keys at once: one that cannot say when it
// has read them, so that lent keys wait out the read time, and one that answers pings, as most
// desktop programs do. "exact" is 1 when the window read the whole text. Figures only.
#include <benchmark/benchmark.h>

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "BrindleCue/Host/InputFakes.hpp"
#include "BrindleCue/Host/InputInjector.hpp"
#include "BrindleCue/Platform/Linux/X11InputSink.hpp"
#include "Support/Xvfb.hpp"
// Xlib's macros last.
#include "BrindleCue/Platform/Linux/X11EventRecorder.hpp"

namespace brindlecue {
namespace {

constexpr int characterCount = 500;

struct TestDisplay {
    explicit TestDisplay(bool answersPings) {
        if (answersPings) window.answerPings();
    }

    test::Xvfb server;
    test::X11EventRecorder window{server.display()};
    std::shared_ptr<X11InputSink> sink = std::make_shared<X11InputSink>(server.display());

    std::shared_ptr<InputInjector> injector() {
        InputInjector::Services services;
        services.sink = sink;
        services.trusted = [] { return true; };
        services.clipboard = std::make_shared<test::FakeClipboard>();
        services.opener = std::make_shared<test::FakeOpener>();
        services.session = std::make_shared<test::FakeSession>();
        services.main = std::make_shared<test::FakeMainQueue>();
        services.apps = std::make_shared<InstalledApps>(InstalledApps::Options{});
        return std::make_shared<InputInjector>(services, InputInjector::Options{});
    }
};

TestDisplay& silentDisplay() {
    static TestDisplay shared(false);
    return shared;
}

TestDisplay& answeringDisplay() {
    static TestDisplay shared(true);
    return shared;
}

void typeText(benchmark::State& state, TestDisplay& display, const std::u32string& text) {
    const std::string message = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
    std::vector<unsigned long> expected;
    for (char32_t c : text) expected.push_back(c <= 0xFF ? c : 0x1000000 + c);
    bool exact = true;
    for (auto _ : state) {
        // A new injector each time: the keys the last one lent go back with it.
        state.PauseTiming();
        auto injector = display.injector();
        display.window.take();
        state.ResumeTiming();
        injector->handle(tetherkit::message::Text{message});
        injector->drain();
        state.PauseTiming();
        std::vector<unsigned long> read;
        for (const auto& event : display.window.take()) {
            if (event.type == KeyPress && !IsModifierKey(event.keysym)) read.push_back(event.keysym);
        }
        exact = exact && read == expected;
        injector.reset();
        state.ResumeTiming();
    }
    state.counters["exact"] = exact ? 1 : 0;
    state.counters["free_keys"] = static_cast<double>(display.window.freeKeys().size());
}

std::u32string distinctCJK() {
    std::u32string text;
    for (int i = 0; i < characterCount; ++i) text.push_back(U'\u4E00' + static_cast<char32_t>(i));
    return text;
}

std::u32string layoutLetters() {
    std::u32string text;
    for (int i = 0; i < characterCount; ++i) text.push_back(U'a' + static_cast<char32_t>(i % 26));
    return text;
}

void distinctCJKSilent(benchmark::State& state) { typeText(state, silentDisplay(), distinctCJK()); }
void distinctCJKAnswering(benchmark::State& state) { typeText(state, answeringDisplay(), distinctCJK()); }
void layoutLettersSilent(benchmark::State& state) { typeText(state, silentDisplay(), layoutLetters()); }

BENCHMARK(distinctCJKSilent)->Name("type_500_distinct_cjk")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(distinctCJKAnswering)
    ->Name("type_500_distinct_cjk_window_answers_pings")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(layoutLettersSilent)
    ->Name("type_500_layout_letters")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace brindlecue
