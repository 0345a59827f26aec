// The quiz overlay offscreen: the model's texts and lists, then the game driving the real panel
// and views (lobby with chips and QR code, question with countdown and counts, reveal with bars
// and top 5, podium with confetti), the unit u, and the fades of a close and a quick reopen.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BrindleCue/Quiz/QuizOverlay.hpp"
#include "QuizTestSupport.hpp"
#include "Support/QRDecode.hpp"
#include "Support/SpinUntil.hpp"

namespace brindlecue::testing {
namespace {

using std::chrono::milliseconds;
using tetherkit::QuizCommand;
using tetherkit::QuizEntry;
using Update = QuizOverlayUpdate;

// ---- the model ----

struct ModelFixture : ::testing::Test {
    // The clock stands before the model because members are built in declaration order and the
    // model takes the clock in its constructor. A test moves time by setting this clock, so no
    // check here depends on real time.
    tetherkit::ManualClock clock;
    QuizOverlayModel model{clock};
};

TEST_F(ModelFixture, LobbyTexts) {
    // An empty title falls back to "Quiz ao vivo", and an empty address gives an empty QR source
    // rather than a code for nothing.
    model.apply({Update::ShowLobby{""}}, "");
    EXPECT_EQ(model.phase(), "lobby");
    EXPECT_EQ(model.shownTitle(), "Quiz ao vivo");
    EXPECT_EQ(model.qrSource(), "");
    // Zero takes the plural like two does; the singular belongs to exactly one player.
    const std::vector<std::pair<int, const char*>> words = {{0, "jogadores"}, {1, "jogador"}, {2, "jogadores"}};
    for (const auto& [players, word] : words) {
        // Opening the lobby again resets the player count. Without that reset the third pass would
        // count 1 + 2 = 3 players instead of 2.
        model.apply({Update::ShowLobby{"Aula"}}, "http://10.0.0.2:8766/");
        for (int i = 1; i <= players; ++i) model.apply({Update::AddPlayer{"P" + std::to_string(i), i}}, "");
        EXPECT_EQ(model.playersWord(), word) << players;
        EXPECT_EQ(model.players(), players);
    }
    EXPECT_EQ(model.shownTitle(), "Aula");
    // The joins in the loop passed an empty address, yet the one given with ShowLobby is still
    // here: a join must not overwrite the lobby's address.
    EXPECT_EQ(model.url(), "http://10.0.0.2:8766/");
    // The address is percent-encoded, ":" as %3A and "/" as %2F, so its slashes don't split the
    // path of the image URL.
    EXPECT_EQ(model.qrSource(), "image://qr/http%3A%2F%2F10.0.0.2%3A8766%2F");

    // Twenty joins: the last fourteen, oldest first, in rows of 5, 5 and 4.
    model.apply({Update::ShowLobby{"Aula"}}, "");
    for (int i = 1; i <= 20; ++i) model.apply({Update::AddPlayer{"P" + std::to_string(i), i}}, "");
    QStringList expected;
    // Twenty joins less the fourteen kept leaves six dropped, so the list starts at P7.
    for (int i = 7; i <= 20; ++i) expected << QStringLiteral("P%1").arg(i);
    EXPECT_EQ(model.recent(), expected);
    const auto rows = model.chipRows();
    ASSERT_EQ(rows.size(), 3);
    // The rows cut the list without reordering it: P7 to P11, P12 to P16, then the remaining P17
    // to P20.
    EXPECT_EQ(rows[0].toStringList(), expected.mid(0, 5));
    EXPECT_EQ(rows[1].toStringList(), expected.mid(5, 5));
    EXPECT_EQ(rows[2].toStringList(), expected.mid(10, 4));
    // A new game starts the lobby afresh.
    model.apply({Update::ShowLobby{"Outra"}}, "");
    EXPECT_TRUE(model.recent().isEmpty());
    EXPECT_EQ(model.players(), 0);
}

TEST_F(ModelFixture, CardsBarsAndCountdown) {
    // The arguments are the id, the options, the index of the correct option and the seconds to
    // answer; the checks on "correct" and on the countdown below rest on the last two.
    const auto ask = question("q1", {"A", "B", "C", "D"}, 0, 10);
    model.apply({Update::ShowQuestion{ask, clock.now(), 5}}, "http://10.0.0.2:8765/");
    EXPECT_EQ(model.counterText(), "PERGUNTA 1 DE 3");
    EXPECT_EQ(model.footerText(), "0 de 5 responderam");
    EXPECT_EQ(model.questionKeys(), QStringList{"q1"});

    struct Bars {
        std::vector<std::int64_t> counts;
        std::vector<double> fractions;
    };
    // A fraction is the option's count over the sum of the counts: 3 and 1 sum to 4, giving 0.75
    // and 0.25. A list shorter than the options, or empty, reads as zeros for the rest, so there
    // are still four cards.
    for (const auto& c : std::vector<Bars>{{{3, 1, 0, 0}, {0.75, 0.25, 0, 0}},
                                           {{0, 0, 0, 0}, {0, 0, 0, 0}},  // no answers: the total counts as 1
                                           {{}, {0, 0, 0, 0}},
                                           {{2}, {1, 0, 0, 0}}}) {
        // Each pass reveals the same question again, and the new counts must replace the old ones.
        // The last number, 4, is the count of answers on its own: the final case has counts
        // summing to 2, and the text still says 4.
        model.apply({Update::ShowReveal{c.counts, {}, 4}}, "");
        const auto cards = model.cards();
        ASSERT_EQ(cards.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const auto card = cards[i].toMap();
            EXPECT_DOUBLE_EQ(card["fraction"].toDouble(), c.fractions[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(card["correct"].toBool(), i == 0);
            // The size is checked before indexing because the short lists have no entry for the
            // later options; those cards must show "0".
            EXPECT_EQ(card["count"].toString(), QString::number(i < static_cast<int>(c.counts.size()) ? c.counts[static_cast<std::size_t>(i)] : 0));
        }
    }
    EXPECT_EQ(model.answeredText(), "4 respostas");
    EXPECT_EQ(model.questionKeys(), QStringList{"q1"});  // the reveal keeps its question's view

    struct Tick {
        milliseconds at;
        const char* text;
        bool urgent;
        double fraction;
    };
    // Showing the question again takes the model out of the reveal and restarts the ten seconds at
    // the clock's present reading, which the offsets in the table are measured from.
    model.apply({Update::ShowQuestion{ask, clock.now(), 5}}, "");
    const auto start = clock.now();
    // The text is the remaining time rounded up to whole seconds, while the fraction is exact. At
    // 4800 ms, 5.2 s remain: "6" and 0.52. At 5100 ms, 4.9 s remain: "5", and the urgent state
    // begins. One millisecond before the end still reads "1", and past the end both values stay at
    // 0 instead of going negative.
    for (const auto& t : std::vector<Tick>{{milliseconds(0), "10", false, 1.0},
                                           {milliseconds(4800), "6", false, 0.52},
                                           {milliseconds(5100), "5", true, 0.49},
                                           {milliseconds(9999), "1", true, 0.0001},
                                           {milliseconds(10000), "0", true, 0},
                                           {milliseconds(10300), "0", true, 0}}) {
        clock.set(start + t.at);
        // Moving the manual clock alone is not relied on to update the texts; the refresh
        // recomputes them from the current reading before each check.
        model.refreshCountdown();
        EXPECT_EQ(model.countdownText(), t.text) << t.at.count();
        EXPECT_EQ(model.countdownUrgent(), t.urgent) << t.at.count();
        EXPECT_NEAR(model.countdownFraction(), t.fraction, 1e-9) << t.at.count();
    }
}

TEST_F(ModelFixture, PodiumColumns) {
    struct Case {
        std::vector<QuizEntry> top;
        std::vector<QString> names;   // places 2, 1, 3
        std::vector<QString> points;
        std::vector<bool> present;
    };
    // The first case has four entries, and Duda, the fourth, gets no column. Where a place has no
    // player, the name is a dash, the points are a single space and "present" is false, so there
    // are three columns even for an empty ranking.
    const std::vector<Case> cases = {
        {{{"Ana", 1900}, {"Bia", 950}, {"Caio", 500}, {"Duda", 10}},
         {"Bia", "Ana", "Caio"}, {"950 pontos", "1900 pontos", "500 pontos"}, {true, true, true}},
        {{{"Ana", 1900}, {"Bia", 950}}, {"Bia", "Ana", "—"}, {"950 pontos", "1900 pontos", " "}, {true, true, false}},
        {{}, {"—", "—", "—"}, {" ", " ", " "}, {false, false, false}},
    };
    // The burst number goes up with every podium update, even when the podium is already showing,
    // so the count runs on across the cases.
    int bursts = 0;
    for (const auto& c : cases) {
        model.apply({Update::ShowPodium{c.top}}, "");
        EXPECT_EQ(model.confetti(), ++bursts);
        EXPECT_LE(model.top().size(), 3u);
        const auto columns = model.podiumColumns();
        ASSERT_EQ(columns.size(), 3);
        const std::vector<int> places = {2, 1, 3};
        // Heights follow the column order 2, 1, 3, with the winner tallest in the middle. They are
        // in units of u, as the panel test further down checks with 420 * u and 220 * u.
        const std::vector<int> heights = {300, 420, 220};
        for (int i = 0; i < 3; ++i) {
            const auto column = columns[i].toMap();
            const auto k = static_cast<std::size_t>(i);
            EXPECT_EQ(column["place"].toInt(), places[k]);
            EXPECT_EQ(column["height"].toInt(), heights[k]);
            EXPECT_EQ(column["name"].toString(), c.names[k]);
            EXPECT_EQ(column["points"].toString(), c.points[k]);
            EXPECT_EQ(column["present"].toBool(), c.present[k]);
        }
        // The list holds only the latest burst number. A changed key is what makes the views
        // replace the old confetti with a new one, and an empty list leaves none.
        EXPECT_EQ(model.confettiKeys(), QVariantList{bursts});
    }
    model.setIdle();
    EXPECT_TRUE(model.confettiKeys().isEmpty());
    EXPECT_TRUE(model.questionKeys().isEmpty());
}

// ---- the panel and its views, driven by the game ----

/// Every QML warning fails the test that caused it.
struct QmlWarnings {
    // Qt takes the message handler as a plain function pointer, which can carry no state, so the
    // list is a static shared by the whole test program.
    static std::vector<std::string>& list() {
        static std::vector<std::string> warnings;
        return warnings;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) list().push_back(message.toStdString());
        // The installed handler replaces Qt's default output, so warnings and worse are printed
        // here; otherwise they would show up only as the failure at the end of the test.
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    }
};

// Collects the matches depth first, a parent before its children and siblings in childItems()
// order. The tests rely on that order when they take cards[0] or blocks[1]. A null root gives an
// empty list, so callers can search before a window exists.
std::vector<QQuickItem*> findAll(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    if (!root) return found;
    // A lambda can't name itself, so the recursion goes through a std::function captured by
    // reference.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name) found.push_back(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return found;
}

// The quiz drives the overlay and gets a reference to it, so the overlay is declared first and
// members destroyed in reverse order would also end with it. The timers are likewise built on the
// clock above them.
struct OverlayFixture : ::testing::Test {
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    std::string address = "http://127.0.0.1:8765/";
    std::unique_ptr<QuizOverlay> overlay;
    std::unique_ptr<AudienceQuiz> quiz;
    QtMessageHandler previous = nullptr;

    void SetUp() override {
        // The list is static and would otherwise carry one test's warnings into the next. The
        // handler goes in before make(), so warnings raised while the panel is built count too.
        QmlWarnings::list().clear();
        previous = qInstallMessageHandler(QmlWarnings::handler);
        make(0, 0);
    }
    void TearDown() override {
        // The quiz goes before the overlay it refers to, and both go while the handler is still
        // installed, so warnings raised during destruction are caught as well.
        quiz.reset();
        overlay.reset();
        qInstallMessageHandler(previous);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(QmlWarnings::list().empty()) << QmlWarnings::list().front();
    }
    /// The confetti emits for a minute unless told otherwise: longer than any wait of a test.
    void make(double fadeIn, double fadeOut, double confettiSeconds = 60) {
        // A test may call make() again for other durations, so the old pair is taken down first,
        // quiz before overlay. Pointers to the former window or its items are invalid afterwards.
        quiz.reset();
        overlay.reset();
        QuizOverlay::Options o;
        o.screen = [] { return QGuiApplication::primaryScreen(); };
        o.fadeInSeconds = fadeIn;
        o.fadeOutSeconds = fadeOut;
        o.confettiSeconds = confettiSeconds;
        // The address is handed over as a function reading the fixture's member, so a test can
        // change it and have the next command use the new value without rebuilding the overlay.
        overlay = std::make_unique<QuizOverlay>(clock, [this] { return address; }, o);
        quiz = std::make_unique<AudienceQuiz>(clock, timers, *overlay);
    }
    // Joins through the quiz's request handler, as a visitor's phone would, and returns the HTTP
    // status. The visitor id identifies the player: a second join with the same id renames instead
    // of adding.
    int join(const std::string& visitor, const std::string& name) {
        AudienceHTTPRequest r;
        r.method = "POST";
        r.path = "/quiz/join";
        r.body = Json{{"v", visitor}, {"name", name}}.dump();
        return quiz->handleRequest(r).status;
    }
    int answer(const std::string& visitor, int option) {
        AudienceHTTPRequest r;
        r.method = "POST";
        r.path = "/quiz/answer";
        // The id of the current question is read from the quiz, so a question must have been asked
        // before this is called. The option is an index from 0.
        r.body = Json{{"v", visitor}, {"q", quiz->ask()->id}, {"option", option}}.dump();
        return quiz->handleRequest(r).status;
    }
    // Gives null while the overlay has no window, which findAll() turns into an empty result.
    QQuickItem* root() { return overlay->window() ? overlay->window()->contentItem() : nullptr; }
    std::vector<QQuickItem*> all(const char* name) { return findAll(root(), QString::fromLatin1(name)); }
    // Both a missing and a duplicated item fail the test here. With duplicates the first is still
    // returned, so the remaining checks can run.
    QQuickItem* one(const char* name) {
        auto items = all(name);
        EXPECT_EQ(items.size(), 1u) << name;
        return items.empty() ? nullptr : items.front();
    }
    QString text(const char* name) {
        QQuickItem* item = one(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    /// The text items' format is plain wherever a text may come from outside.
    void expectPlain(const char* name) {
        for (QQuickItem* item : all(name)) EXPECT_EQ(item->property("textFormat").toInt(), 0) << name;  // Text.PlainText
    }
    QImage grab() {
        // Pending events are handled first, so the picture shows the state after the last command.
        QCoreApplication::processEvents();
        return overlay->window()->grabWindow();
    }
};

TEST_F(OverlayFixture, TheLobby) {
    quiz->handleCommand(openCommand(""));
    QQuickWindow* window = overlay->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->geometry());
    // The panel covers the whole screen, so it must let clicks through and not take the focus, or
    // the presenter could not work beneath it.
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_DOUBLE_EQ(window->contentItem()->opacity(), 1.0);
    EXPECT_EQ(text("lobbyTitle"), "Quiz ao vivo");
    EXPECT_EQ(text("lobbyPlayers"), "0");
    EXPECT_EQ(text("lobbyPlayersWord"), "jogadores");
    EXPECT_EQ(text("lobbyAddress"), "http://127.0.0.1:8765/");
    // The backdrop is waited for even though the panel's own fades last 0 seconds here, so the
    // code is read from a fully drawn lobby.
    ASSERT_TRUE(spinUntil([&] { return one("quizBackdrop")->opacity() == 1.0; }));
    // The QR code reads back as the address.
    std::optional<std::string> decoded;
    // Grabs new pictures until one decodes, since the code need not be drawn in the first. The
    // result is assigned inside the condition and kept for the comparison below.
    ASSERT_TRUE(spinUntil([&] { return (decoded = test::decodeQR(grab())).has_value(); }));
    EXPECT_EQ(decoded, std::optional<std::string>(address));

    // The names contain markup on purpose: the chips must show the tags as typed, not render bold
    // text.
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(join("v" + std::to_string(i), "<b>P" + std::to_string(i) + "</b>"), 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(text("lobbyPlayers"), "20");
    const auto chips = all("chipName");
    ASSERT_EQ(chips.size(), 14u);
    EXPECT_EQ(chips.front()->property("text").toString(), "<b>P7</b>");
    EXPECT_EQ(chips.back()->property("text").toString(), "<b>P20</b>");
    expectPlain("chipName");
    // A rename adds no chip.
    ASSERT_EQ(join("v1", "Outro"), 200);
    EXPECT_EQ(all("chipName").size(), 14u);

    // A titled game without an address: no QR image and an empty address line.
    address.clear();
    quiz->handleCommand(openCommand("<i>Aula</i> 1"));
    // The reopened lobby starts from no players although twenty had joined before, so this one
    // join gives the singular word.
    ASSERT_EQ(join("v1", "Ana"), 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(text("lobbyTitle"), "<i>Aula</i> 1");
    expectPlain("lobbyTitle");
    EXPECT_EQ(text("lobbyPlayersWord"), "jogador");
    EXPECT_FALSE(one("lobbyQR")->isVisible());
    EXPECT_EQ(text("lobbyAddress"), "");
}

TEST_F(OverlayFixture, QuestionCountsAndReveal) {
    quiz->handleCommand(openCommand("Quiz"));
    for (const std::string v : {"a", "b", "c", "d"}) ASSERT_EQ(join(v, "P" + v), 200);
    quiz->handleCommand(askCommand(question("q1", {"<b>Rio</b>", "Recife", "Belém"}, 1, 12, "Qual é a capital?")));
    QCoreApplication::processEvents();
    // The loader's item is null once the question shows: the lobby is unloaded, not just hidden.
    EXPECT_FALSE(one("lobbyLoader")->property("item").value<QObject*>());
    QQuickItem* view = one("questionView");
    // The pointer is kept to tell later whether the same view is still in use or has been
    // replaced.
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(text("questionCounter"), "PERGUNTA 1 DE 3");
    EXPECT_EQ(text("questionText"), "Qual é a capital?");
    EXPECT_EQ(text("countdownText"), "12");
    EXPECT_EQ(text("footerText"), QString::fromUtf8("\xF0\x9F\x91\x86 0 de 4 responderam"));
    EXPECT_TRUE(one("footerQR")->isVisible());
    EXPECT_FALSE(one("leaderboard")->isVisible());
    const auto cards = all("answerCard");
    ASSERT_EQ(cards.size(), 3u);
    // Two columns: the third card alone on the second row, at the left.
    EXPECT_DOUBLE_EQ(cards[0]->y(), cards[1]->y());
    EXPECT_GT(cards[2]->y(), cards[0]->y());
    EXPECT_DOUBLE_EQ(cards[2]->x(), cards[0]->x());
    EXPECT_EQ(all("answerText").front()->property("text").toString(), "<b>Rio</b>");
    expectPlain("answerText");
    expectPlain("questionText");

    // The countdown follows the game's clock.
    EXPECT_EQ(one("countdownText")->property("color").value<QColor>(), QColor(Qt::white));
    // Of the 12 seconds, 4.9 remain after 7.1, which rounds up to "5" and enters the urgent
    // colour.
    clock.advance(milliseconds(7100));
    overlay->model().refreshCountdown();
    EXPECT_EQ(text("countdownText"), "5");
    EXPECT_EQ(one("countdownText")->property("color").value<QColor>(), QColor(255, 84, 121));  // the last five: pink

    // Two answers for option 1, one for option 0 and none from the fourth player. That gives the
    // counts 1, 2 and 0 checked below, and bars of 1/3, 2/3 and nothing.
    ASSERT_EQ(answer("a", 1), 200);
    ASSERT_EQ(answer("b", 1), 200);
    ASSERT_EQ(answer("c", 0), 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(text("footerText"), QString::fromUtf8("\xF0\x9F\x91\x86 3 de 4 responderam"));

    quiz->handleCommand(QuizCommand::Reveal{});
    QCoreApplication::processEvents();
    EXPECT_EQ(one("questionView"), view);  // the reveal keeps the question's view and its cards
    EXPECT_EQ(all("answerCard"), cards);
    EXPECT_FALSE(one("questionFooter")->isVisible());
    EXPECT_FALSE(one("countdownLoader")->property("active").toBool());
    EXPECT_EQ(text("answersCount"), QString::fromUtf8("\xF0\x9F\x91\xA5 3 respostas"));
    QStringList counts;
    for (QQuickItem* c : all("answerCount")) counts << c->property("text").toString();
    EXPECT_EQ(counts, (QStringList{"1", "2", "0"}));
    const auto checks = all("answerCheck");
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_FALSE(checks[0]->isVisible());
    EXPECT_TRUE(checks[1]->isVisible());
    EXPECT_DOUBLE_EQ(all("answerOutline")[0]->property("border").value<QObject*>()->property("width").toDouble(), 0);
    EXPECT_GT(all("answerOutline")[1]->property("border").value<QObject*>()->property("width").toDouble(), 0);
    // The column narrows for the top 5, and the bars grow to their share of the answers.
    const auto bars = all("answerBar");
    const double u = view->property("u").toDouble();
    // The column takes 1080 units unless the window leaves less beside the 740 units kept for the
    // top 5. At 800 pixels wide with u at 0.5 that is min(540, 430) = 430.
    const double narrowed = std::min(1080 * u, view->width() - 740 * u);
    // The widths are animated, so they are polled until they settle to within half a pixel.
    ASSERT_TRUE(spinUntil([&] {
        return std::abs(one("questionColumn")->width() - narrowed) < 0.5 &&
               std::abs(bars[1]->width() - cards[1]->width() * 2 / 3) < 0.5 &&
               std::abs(bars[0]->width() - cards[0]->width() / 3) < 0.5;
    }));
    // Rules out collapsed cards, for which the bar widths above would match trivially at zero.
    EXPECT_GT(cards[0]->width(), 100);
    EXPECT_DOUBLE_EQ(bars[2]->width(), 0);
    // Drawn: the correct card's bar in its full colour, the others faded.
    const QImage picture = grab().convertToFormat(QImage::Format_ARGB32);
    auto barColour = [&](std::size_t i) {
        // Samples 4 pixels in from the card's left edge at half its height, where a bar with
        // answers is drawn. Scene coordinates are used directly as image pixels, which holds at a
        // device pixel ratio of 1.
        return picture.pixelColor(cards[i]->mapToScene(QPointF(4, cards[i]->height() / 2)).toPoint());
    };
    EXPECT_GT(barColour(1).red(), 200) << barColour(1).name().toStdString();  // the pink of the second option
    EXPECT_LT(barColour(0).value(), 170) << barColour(0).name().toStdString();  // the violet card, faded
    EXPECT_GT(barColour(0).blue(), barColour(0).green() + 40) << barColour(0).name().toStdString();
    // The top 5 at the right.
    EXPECT_TRUE(one("leaderboard")->isVisible());
    EXPECT_FALSE(one("leaderboardEmpty")->isVisible());
    QStringList names;
    for (QQuickItem* n : all("leaderName")) names << n->property("text").toString();
    // Players a and b both answered correctly at the same clock reading, and a, who answered
    // first, leads. All four players are listed, including d, who gave no answer.
    EXPECT_EQ(names.first(), "Pa");
    EXPECT_EQ(names.size(), 4);
    expectPlain("leaderName");

    // A new question is a new view.
    quiz->handleCommand(askCommand(question("q2", {"A", "B"}, 0, 5)));
    QCoreApplication::processEvents();
    EXPECT_NE(one("questionView"), view);
    EXPECT_EQ(all("answerCard").size(), 2u);
}

TEST_F(OverlayFixture, ARevealWithoutScoresSaysSo) {
    address.clear();  // no LAN address: no QR code under the question
    quiz->handleCommand(openCommand("Quiz"));
    // Nobody has joined, so the reveal that follows has neither answers nor a ranking, and the
    // empty notice must take the place of the rows.
    quiz->handleCommand(askCommand(question("q1", {"A", "B"}, 0, 5)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(one("footerQR")->isVisible());
    EXPECT_TRUE(one("questionFooter")->isVisible());
    quiz->handleCommand(QuizCommand::Reveal{});
    QCoreApplication::processEvents();
    EXPECT_TRUE(one("leaderboardEmpty")->isVisible());
    EXPECT_EQ(text("leaderboardEmpty"), "Ninguém pontuou ainda");
    EXPECT_TRUE(all("leaderRow").empty());
    // Nobody answered: the correct card is still marked.
    EXPECT_TRUE(all("answerCheck")[0]->isVisible());
}

TEST_F(OverlayFixture, PodiumAndConfetti) {
    quiz->handleCommand(openCommand("Quiz"));
    ASSERT_EQ(join("a", "Ana"), 200);
    ASSERT_EQ(join("b", "Bia"), 200);
    quiz->handleCommand(askCommand(question("q1", {"A", "B"}, 0, 10)));
    // The answer comes with no clock time passed, which earns the 1000 points checked below. Bia
    // doesn't answer and stays at 0, but still takes second place.
    ASSERT_EQ(answer("a", 0), 200);
    // No confetti outside the podium.
    QCoreApplication::processEvents();
    EXPECT_TRUE(all("confetti").empty());
    quiz->handleCommand(QuizCommand::Podium{});  // scores the question first
    QCoreApplication::processEvents();
    EXPECT_TRUE(all("questionView").empty());

    QStringList names;
    QStringList points;
    for (QQuickItem* n : all("podiumName")) names << n->property("text").toString();
    for (QQuickItem* p : all("podiumPoints")) points << p->property("text").toString();
    EXPECT_EQ(names, (QStringList{"Bia", "Ana", "—"}));
    EXPECT_EQ(points, (QStringList{"0 pontos", "1000 pontos", " "}));
    const auto columns = all("podiumColumn");
    ASSERT_EQ(columns.size(), 3u);
    // The third place has no player, so its column stays in the layout, but dimmed.
    EXPECT_DOUBLE_EQ(columns[2]->opacity(), 0.45);
    expectPlain("podiumName");
    // The blocks rise to their heights.
    const double u = one("podium")->property("u").toDouble();
    const auto blocks = all("podiumBlock");
    ASSERT_TRUE(spinUntil([&] { return std::abs(blocks[1]->height() - 420 * u) < 0.5; }));
    ASSERT_TRUE(spinUntil([&] { return std::abs(blocks[2]->height() - 220 * u) < 0.5; }));
    // Drawn: the gold block of the winner in the middle, the silver one at the left.
    const QImage picture = grab().convertToFormat(QImage::Format_ARGB32);
    auto colourAt = [&](QQuickItem* item) {
        // Takes the colour at the middle of the block's width and 70 percent of the way down.
        return picture.pixelColor(item->mapToScene(QPointF(item->width() / 2, item->height() * 0.7)).toPoint());
    };
    const QColor gold = colourAt(blocks[1]);
    const QColor silver = colourAt(blocks[0]);
    // Gold is told by red well above blue, silver by the two being close together at a fair
    // brightness. Ranges rather than exact colours leave room for shading.
    EXPECT_GT(gold.red() - gold.blue(), 80) << gold.name().toStdString();
    EXPECT_LT(std::abs(silver.red() - silver.blue()), 40) << silver.name().toStdString();
    EXPECT_GT(silver.value(), 100) << silver.name().toStdString();

    // The burst: ten kinds of piece, emitting.
    QQuickItem* confetti = one("confetti");
    ASSERT_NE(confetti, nullptr);
    const auto emitters = all("confettiEmitter");
    ASSERT_EQ(emitters.size(), 10u);
    QQuickItem* system = one("confettiSystem");
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(spinUntil([&] { return !system->property("empty").toBool(); }));
    for (QQuickItem* e : emitters) {
        // Ten emitters at 9 pieces a second make 90 a second; with a life of 7 seconds, about 630
        // are in flight at the peak. They start 20 pixels above the top edge, so pieces drift in
        // from outside the view.
        EXPECT_DOUBLE_EQ(e->property("emitRate").toDouble(), 9);
        EXPECT_EQ(e->property("lifeSpan").toInt(), 7000);
        EXPECT_DOUBLE_EQ(e->y(), -20);
        EXPECT_DOUBLE_EQ(e->width(), confetti->width());
        EXPECT_TRUE(e->property("enabled").toBool());
    }
    // A second podium keeps the podium and starts a new burst.
    QQuickItem* podium = one("podium");
    quiz->handleCommand(QuizCommand::Podium{});
    QCoreApplication::processEvents();
    EXPECT_EQ(one("podium"), podium);
    EXPECT_NE(one("confetti"), confetti);
    const auto again = all("confettiEmitter");
    ASSERT_EQ(again.size(), 10u);
    EXPECT_TRUE(again.front()->property("enabled").toBool());

    // Closing takes everything off at once.
    quiz->handleCommand(QuizCommand::Close{});
    QCoreApplication::processEvents();
    EXPECT_TRUE(all("confetti").empty());
    EXPECT_TRUE(all("podium").empty());
    EXPECT_FALSE(overlay->window()->isVisible());
}

TEST_F(OverlayFixture, ABurstStopsEmittingAndTheNextStartsAgain) {
    // Replaces the fixture's one-minute burst with one of 50 ms, so that its end can be awaited.
    make(0, 0, 0.05);
    quiz->handleCommand(openCommand("Quiz"));
    quiz->handleCommand(QuizCommand::Podium{});
    QCoreApplication::processEvents();
    QQuickItem* confetti = one("confetti");
    const auto emitters = all("confettiEmitter");
    ASSERT_EQ(emitters.size(), 10u);
    // The burst ends in real time: the manual clock is not advanced here, so the wait has to spin
    // the event loop.
    ASSERT_TRUE(spinUntil([&] {
        return std::none_of(emitters.begin(), emitters.end(), [](QQuickItem* e) { return e->property("enabled").toBool(); });
    }));
    // The pieces in flight stay: the burst's view is still there.
    EXPECT_EQ(one("confetti"), confetti);
    quiz->handleCommand(QuizCommand::Podium{});
    QCoreApplication::processEvents();
    EXPECT_NE(one("confetti"), confetti);
    // Ten and not twenty: the old burst's view is removed when the new one arrives.
    EXPECT_EQ(all("confettiEmitter").size(), 10u);
}

TEST_F(OverlayFixture, TheUnitFollowsTheWindow) {
    quiz->handleCommand(openCommand("Quiz"));
    QQuickWindow* window = overlay->window();
    ASSERT_NE(window, nullptr);
    QQuickItem* view = overlay->view();
    struct Case {
        int width;
        int height;
        double u;
    };
    // The unit is the smaller of width / 1920 and height / 1080, but not below 0.5. For 3840 x
    // 1600 the height decides, 1.48 against 2. For 800 x 600 the smaller ratio would be 0.42, so
    // the floor applies.
    for (const auto& c : std::vector<Case>{{1920, 1080, 1.0}, {1280, 720, 2.0 / 3}, {3840, 1600, 1600.0 / 1080}, {800, 600, 0.5}}) {
        window->resize(c.width, c.height);
        QCoreApplication::processEvents();
        EXPECT_NEAR(view->property("u").toDouble(), c.u, 1e-4) << c.width << "x" << c.height;
    }
}

/// No fade of the panel is running (ended ones wait for their deletion).
bool fadesEnded(QQuickItem* content) {
    // Only animations directly under the content item are looked at, so those deeper in the views
    // don't count. With none left the answer is true, which covers fades already deleted.
    const auto fades = content->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly);
    return std::all_of(fades.begin(), fades.end(),
                       [](const QPropertyAnimation* a) { return a->state() == QAbstractAnimation::Stopped; });
}

TEST_F(OverlayFixture, ACloseFadesOutAndAQuickReopenStays) {
    make(0.05, 0.05);
    quiz->handleCommand(openCommand("Quiz"));
    QQuickWindow* window = overlay->window();
    ASSERT_NE(window, nullptr);
    QQuickItem* content = window->contentItem();
    ASSERT_TRUE(spinUntil([&] { return content->opacity() == 1.0; }));

    // A close: the content goes at once, the panel fades and is ordered out.
    quiz->handleCommand(QuizCommand::Close{});
    EXPECT_EQ(overlay->model().phase(), "idle");
    // The window must outlast the close by the length of the fade, although the model is idle at
    // once.
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(content->opacity(), 0.0);

    // Shown again, in the same panel.
    quiz->handleCommand(openCommand("Quiz"));
    EXPECT_EQ(overlay->window(), window);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(spinUntil([&] { return content->opacity() == 1.0; }));

    // A close followed at once by an open, the fade-out longer than the fade-in: the panel
    // stays, fully shown, once every fade has ended.
    make(0.05, 0.2);
    quiz->handleCommand(openCommand("Quiz"));
    // The second make() destroyed the first window, so both pointers have to be fetched again.
    window = overlay->window();
    content = window->contentItem();
    // Lets the opening fade finish, so the close starts from a fully shown panel.
    ASSERT_TRUE(spinUntil([&] { return fadesEnded(content); }));
    quiz->handleCommand(QuizCommand::Close{});
    // No events run between the close and this open, so the fade-out has only just begun. If it
    // went on, it would outlast the 0.05 s fade-in, reaching its end at 0.2 s and hiding the
    // reopened panel.
    quiz->handleCommand(openCommand("De novo"));
    ASSERT_TRUE(spinUntil([&] { return fadesEnded(content); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(content->opacity(), 1.0);
    EXPECT_EQ(text("lobbyTitle"), "De novo");
}

TEST_F(OverlayFixture, JoinsAndAnswersNeverShowAHiddenOverlay) {
    quiz->handleCommand(openCommand("Quiz"));
    ASSERT_EQ(join("a", "Ana"), 200);
    quiz->handleCommand(askCommand(question("q1", {"A", "B"}, 0, 10)));
    quiz->handleCommand(QuizCommand::Close{});
    EXPECT_FALSE(overlay->window()->isVisible());
    // Requests of a closed game are refused; a direct update on the model keeps the panel hidden.
    overlay->apply({Update::AddPlayer{"Bia", 2}});
    overlay->apply({Update::SetAnswered{1}});
    QCoreApplication::processEvents();
    EXPECT_FALSE(overlay->window()->isVisible());
    EXPECT_EQ(overlay->model().phase(), "idle");
}

}  // namespace
}  // namespace brindlecue::testing
