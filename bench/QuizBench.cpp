// The quiz's work per request and per command: one visitor's view of a running question (every
// open page asks for it each second), a nickname among thousands of taken ones, and the reveal
// that scores and ranks every player.
#include <benchmark/benchmark.h>

#include <string>

#include "BrindleCue/Quiz/AudienceQuiz.hpp"
#include "TetherKit/Support/Json.hpp"

namespace {

using namespace brindlecue;

struct NoOverlay final : QuizOverlayPort {
    void animate(const QuizOverlayUpdate&) override {}
    void apply(const QuizOverlayUpdate&) override {}
    void hide() override {}
};

/// A game with `players` players (all called `name` when given, else each its own) and a
/// running question answered by `answered` of them.
struct Game {
    Game(int players, int answered, const std::string& name = "") {
        quiz.handleCommand(tetherkit::QuizCommand::Open{"Quiz da turma"});
        for (int i = 0; i < players; ++i)
            post("/quiz/join", Json{{"v", "visitor-" + std::to_string(i)}, {"name", name.empty() ? "P" + std::to_string(i) : name}});
        quiz.handleCommand(tetherkit::QuizCommand::Ask{
            tetherkit::QuizAsk{"q1", 1, 10, "Qual é a capital da Austrália?", {"Sydney", "Camberra", "Melbourne", "Perth"}, 1, 20}});
        for (int i = 0; i < answered; ++i) {
            clock.advance(std::chrono::milliseconds(37));
            post("/quiz/answer", Json{{"v", "visitor-" + std::to_string(i)}, {"q", "q1"}, {"option", i % 4}});
        }
    }
    void post(const std::string& path, const Json& body) {
        AudienceHTTPRequest request;
        request.method = "POST";
        request.path = path;
        request.body = body.dump();
        quiz.handleRequest(request);
    }
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    NoOverlay overlay;
    AudienceQuiz quiz{clock, timers, overlay};
};

void VisitorStateDuringAQuestion(benchmark::State& state) {
    Game game(60, 40);
    for (auto _ : state) benchmark::DoNotOptimize(tetherkit::json::dump(*game.quiz.stateJSON("visitor-17")));
}
BENCHMARK(VisitorStateDuringAQuestion);

void NicknameTakenByThousands(benchmark::State& state) {
    Game game(static_cast<int>(state.range(0)), 0, "Ana");
    for (auto _ : state) benchmark::DoNotOptimize(game.quiz.uniqueName("Ana", "newcomer"));
}
BENCHMARK(NicknameTakenByThousands)->Arg(100)->Arg(2999);

void RevealScoresAndRanks(benchmark::State& state) {
    const int players = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Game game(players, players);
        state.ResumeTiming();
        game.quiz.reveal();
    }
}
BENCHMARK(RevealScoresAndRanks)->Arg(60)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
