// The audience cards on screen: the poll card's rows, the scale unit, the QR card with its code
// or its no-network text, the question banner and the poll card in their places, every audience
// text shown as plain text, and the panel coming up and going away with the model.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QScreen>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "BrindleCue/Audience/AudienceOverlayPanel.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "Support/QRDecode.hpp"
#include "Support/SpinUntil.hpp"

namespace brindlecue {
namespace {

using namespace std::chrono_literals;
using Model = AudienceOverlayModel;

// ---- the poll card's rows

struct PollCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::int64_t> votes;
    std::vector<std::int64_t> counts;
    std::vector<std::int64_t> percents;
    std::vector<bool> leads;
    const char* total;
};

// Cases print by name, not as their bytes.
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class PollRowsTable : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollRowsTable, SharesLeadersAndTotal) {
    const PollCase& c = GetParam();
    const auto rows = pollRows({"Qual?", c.options, c.votes});
    ASSERT_EQ(rows.size(), c.options.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].text, QString::fromStdString(c.options[i]));
        EXPECT_EQ(rows[i].count, c.counts[i]);
        EXPECT_EQ(rows[i].percent, c.percents[i]);
        EXPECT_EQ(rows[i].leads, c.leads[i]);
        total += rows[i].count;
    }
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ(row.fraction, total > 0 ? static_cast<double>(row.count) / static_cast<double>(total) : 0.0);
    EXPECT_EQ(totalVotesText(total), QString::fromUtf8(c.total));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollRowsTable,
    ::testing::Values(PollCase{"tie", {"A", "B", "C"}, {3, 3, 0}, {3, 3, 0}, {50, 50, 0}, {true, true, false}, "6 votos"},
                      PollCase{"noVotes", {"A", "B"}, {0, 0}, {0, 0}, {0, 0}, {false, false}, "0 votos"},
                      PollCase{"oneVote", {"A", "B"}, {0, 1}, {0, 1}, {0, 100}, {false, true}, "1 voto"},
                      // 0.5 % rounds up to 1 %, 99.5 % up to 100 %.
                      PollCase{"halfUp", {"A", "B"}, {1, 199}, {1, 199}, {1, 100}, {false, true}, "200 votos"},
                      PollCase{"shortVotes", {"A", "B", "C"}, {2}, {2, 0, 0}, {100, 0, 0}, {true, false, false}, "2 votos"},
                      PollCase{"thirds", {"A", "B", "C"}, {1, 1, 1}, {1, 1, 1}, {33, 33, 33}, {true, true, true}, "3 votos"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CardSprings, SwingPastTheTargetOnceAndSettle) {
    for (const auto& [response, damping] : {std::pair{0.45, 0.82}, std::pair{0.6, 0.8}}) {
        SCOPED_TRACE(response);
        // The largest swing past the target of a damped spring is e^(−ζπ/√(1−ζ²)).
        const double overshoot = std::exp(-damping * M_PI / std::sqrt(1 - damping * damping));
        double peak = 0;
        for (double t = 0; t <= 2; t += 0.0005) peak = std::max(peak, springProgress(response, damping, t));
        EXPECT_NEAR(peak - 1, overshoot, 1e-4);
        const double settle = springSettleSeconds(response, damping);
        EXPECT_GT(settle, response / 2);
        for (double t = settle; t <= settle + 1; t += 0.01) EXPECT_LT(std::abs(springProgress(response, damping, t) - 1), 0.001);
        EXPECT_EQ(springProgress(response, damping, 0), 0);
    }
    // The curves handed to the views run from 0 to 1 over the settle time.
    EXPECT_EQ(CardSprings::cards().valueForProgress(0), 0);
    EXPECT_EQ(CardSprings::cards().valueForProgress(1), 1);
    EXPECT_GT(CardSprings::cards().valueForProgress(0.5), 0.95);
    EXPECT_EQ(CardSprings::cardsMilliseconds(), std::lround(1000 * springSettleSeconds(0.45, 0.82)));
}

TEST(QuestionSlots, ANewQuestionTakesTheOtherPlaceAndTheOldOneLeavesAsItWas) {
    AudienceOverlayViewModel view(false);
    Model model;
    model.question = Model::ShownQuestion{"q1", "Primeira?", ""};
    view.apply(model, true);
    const int first = view.slotAt(0).shown() ? 0 : 1;
    EXPECT_TRUE(view.slotAt(first).shown());
    EXPECT_EQ(view.slotAt(first).header(), QStringLiteral("Pergunta da plateia"));

    // The same question with other words stays in its place.
    model.question = Model::ShownQuestion{"q1", "Primeira, corrigida?", "Ana"};
    view.apply(model, true);
    EXPECT_TRUE(view.slotAt(first).shown());
    EXPECT_FALSE(view.slotAt(1 - first).shown());
    EXPECT_EQ(view.slotAt(first).header(), QStringLiteral("Ana"));

    model.question = Model::ShownQuestion{"q2", "Segunda?", "Bia"};
    view.apply(model, true);
    EXPECT_FALSE(view.slotAt(first).shown());
    EXPECT_EQ(view.slotAt(first).text(), QStringLiteral("Primeira, corrigida?"));  // leaves as it was
    EXPECT_TRUE(view.slotAt(1 - first).shown());
    EXPECT_EQ(view.slotAt(1 - first).questionId(), QStringLiteral("q2"));

    model.question.reset();
    view.apply(model, true);
    EXPECT_FALSE(view.slotAt(0).shown());
    EXPECT_FALSE(view.slotAt(1).shown());
    EXPECT_EQ(view.slotAt(1 - first).text(), QStringLiteral("Segunda?"));
    EXPECT_FALSE(view.hasQuestion());
}

TEST(OverlayViewModel, NewCountsTouchOnlyTheRowsThatChanged) {
    AudienceOverlayViewModel view(false);
    Model model;
    model.poll = Model::ShownPoll{"Qual?", {"A", "B", "C"}, {2, 0, 0}};
    model.showPoll = true;
    view.apply(model, true);
    int changes = 0;
    std::vector<int> rowsChanged;
    QObject::connect(&view, &AudienceOverlayViewModel::changed, [&] { ++changes; });
    QObject::connect(&view.pollRows(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int r = from.row(); r <= to.row(); ++r) rowsChanged.push_back(r);
                     });
    // Same total, two rows moved: only those rows, nothing else on the card.
    model.poll->votes = {1, 1, 0};
    view.apply(model, false);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(rowsChanged, (std::vector<int>{0, 1}));
    EXPECT_FALSE(view.animated());
    // A new total changes the total line.
    model.poll->votes = {1, 1, 1};
    view.apply(model, false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view.totalText(), QStringLiteral("3 votos"));
    // Fewer options: the rows shrink to them.
    model.poll = Model::ShownPoll{"Outra?", {"X"}, {0}};
    view.apply(model, true);
    EXPECT_EQ(view.pollRows().rowCount(), 1);
    EXPECT_EQ(view.pollQuestion(), QStringLiteral("Outra?"));
    // The poll card goes, its content stays for the way out.
    model.poll.reset();
    view.apply(model, true);
    EXPECT_FALSE(view.showPoll());
    EXPECT_EQ(view.pollQuestion(), QStringLiteral("Outra?"));
}

TEST(QuestionText, ShrinksToFitFourLinesThenStops) {
    QFont font;
    font.setWeight(QFont::DemiBold);
    const QString shortText = QStringLiteral("Quando sai o próximo episódio?");
    EXPECT_EQ(fittingPixelSize(shortText, 1200, 44, 0.6, 4, font), 44);
    QString longText;
    for (int i = 0; i < 40; ++i) longText += QStringLiteral("palavra ");
    const int fitted = fittingPixelSize(longText, 1200, 44, 0.6, 4, font);
    EXPECT_LT(fitted, 44);
    EXPECT_GE(fitted, 27);  // 0.6 of 44, rounded up
    // The largest size that fits: one pixel more needs a fifth line.
    if (fitted > 27) {
        EXPECT_EQ(fittingPixelSize(longText, 1200, fitted + 1, 1.0, 4, font), fitted + 1);  // no shrinking allowed
        EXPECT_LT(fittingPixelSize(longText, 1200, fitted + 1, 0.6, 4, font), fitted + 1);
    }
    QString huge;
    for (int i = 0; i < 400; ++i) huge += QStringLiteral("palavra ");
    EXPECT_EQ(fittingPixelSize(huge, 1200, 44, 0.6, 4, font), 27);
}

// ---- the panel

std::optional<QImage> grabItem(QQuickItem* item) {
    auto result = item->grabToImage();
    if (!result) return std::nullopt;
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    if (!testing::spinUntil([&] { return ready; })) return std::nullopt;
    return result->image();
}

struct PanelFixture : ::testing::Test {
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    QScreen* screen = QGuiApplication::primaryScreen();
    AudienceOverlayPanel* panel = nullptr;
    std::unique_ptr<AudienceOverlay> overlay;

    void SetUp() override {
        setCompositorRunningForTesting(true);
        AudienceOverlayPanel::Options o;
        o.screen = [this] { return screen; };
        o.animate = false;
        auto owned = std::make_unique<AudienceOverlayPanel>(o);
        panel = owned.get();
        overlay = std::make_unique<AudienceOverlay>(timers, std::move(owned));
    }
    void TearDown() override {
        overlay.reset();
        setCompositorRunningForTesting(std::nullopt);
    }

    // Items by name in the visual tree (the delegates of repeaters included).
    static void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& found) {
        if (item->objectName() == name) found.push_back(item);
        for (QQuickItem* child : item->childItems()) collect(child, name, found);
    }
    std::vector<QQuickItem*> findAll(const char* name) {
        std::vector<QQuickItem*> found;
        if (panel->view()) collect(panel->view(), QString::fromUtf8(name), found);
        return found;
    }
    QQuickItem* find(const char* name) {
        auto found = findAll(name);
        return found.empty() ? nullptr : found.front();
    }
    static QQuickItem* part(QQuickItem* item, const char* name) {
        std::vector<QQuickItem*> found;
        collect(item, QString::fromUtf8(name), found);
        return found.empty() ? nullptr : found.front();
    }
    // The banner that shows (two places exist; the other is empty or leaving).
    QQuickItem* shownBanner() {
        for (QQuickItem* banner : findAll("questionBanner"))
            if (banner->isVisible()) return banner;
        return nullptr;
    }
    QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    double u() { return panel->view()->property("u").toDouble(); }
    void showPoll(std::vector<std::string> options, std::vector<std::int64_t> votes) {
        overlay->update([&](Model& m) {
            m.poll = Model::ShownPoll{"Qual?", std::move(options), std::move(votes)};
            m.showPoll = true;
        });
    }
    std::vector<QQuickItem*> optionRows() {
        std::vector<QQuickItem*> rows = findAll("pollOption");
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return rows;
    }
};

TEST_F(PanelFixture, TheUnitFollowsTheScreenWithAFloorOfAHalf) {
    overlay->update([](Model& m) { m.showQR = true; });
    ASSERT_NE(panel->view(), nullptr);
    const struct {
        double w, h, u;
    } cases[] = {{1920, 1080, 1.0}, {1280, 720, 2.0 / 3}, {3840, 2160, 2.0}, {800, 600, 0.5}, {2560, 1080, 1.0}};
    for (const auto& c : cases) {
        panel->view()->setSize(QSizeF(c.w, c.h));
        EXPECT_NEAR(u(), c.u, 1e-9) << c.w << "x" << c.h;
        // The QR card stays centred.
        EXPECT_NEAR(sceneRect(find("qrCard")).center().x(), c.w / 2, 1);
    }
}

TEST_F(PanelFixture, TheQRCardCarriesTheAddressOverADimmedScreen) {
    overlay->set([](Model& m) { m.url = "http://127.0.0.1:8765/"; });
    overlay->update([](Model& m) { m.showQR = true; });
    QQuickWindow* window = panel->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), screen->geometry());
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(find("qrAddress")->property("text").toString(), QStringLiteral("http://127.0.0.1:8765/"));
    EXPECT_FALSE(find("qrNoNetwork")->isVisible());

    // A real reader finds the address in what the panel draws.
    std::optional<std::string> decoded;
    ASSERT_TRUE(testing::spinUntil([&] {
        decoded = test::decodeQR(window->grabWindow());
        return decoded.has_value();
    }));
    EXPECT_EQ(*decoded, "http://127.0.0.1:8765/");

    // The backdrop: black at 0.45 over the whole screen, beside the card.
    auto picture = grabItem(panel->view());
    ASSERT_TRUE(picture.has_value());
    const QColor corner = picture->pixelColor(2, 2);
    EXPECT_NEAR(corner.alpha(), 0.45 * 255, 3);
    EXPECT_LT(corner.red() + corner.green() + corner.blue(), 10);

    // No address: the no-network symbol and text in place of the code.
    overlay->set([](Model& m) { m.url.clear(); });
    EXPECT_TRUE(find("qrNoNetwork")->isVisible());
    EXPECT_TRUE(find("qrNoNetworkText")->isVisible());
    EXPECT_FALSE(find("qrPicture")->isVisible());
    EXPECT_FALSE(find("qrAddress")->isVisible());
    EXPECT_FALSE(test::decodeQR(window->grabWindow()).has_value());
    // Its text keeps within 520 units.
    EXPECT_LE(find("qrNoNetworkText")->width(), 520 * u() + 0.5);
}

TEST_F(PanelFixture, TheBannerSitsAtTheBottomAndLiftsThePollCard) {
    panel->view();  // none yet
    showPoll({"A", "B"}, {1, 2});
    ASSERT_NE(panel->window(), nullptr);
    const QSizeF size = panel->view()->size();
    const double unit = u();
    QQuickItem* poll = find("pollCard");
    ASSERT_TRUE(poll->isVisible());
    QRectF card = sceneRect(poll);
    EXPECT_NEAR(card.width(), std::min(0.45 * size.width(), 640 * unit), 0.5);
    EXPECT_NEAR(card.right(), size.width() - 56 * unit, 0.5);
    EXPECT_NEAR(card.center().y(), size.height() / 2, 0.5);

    overlay->update([](Model& m) { m.question = Model::ShownQuestion{"q1", "Vale a pena?", ""}; });
    QQuickItem* banner = shownBanner();
    ASSERT_NE(banner, nullptr);
    const QRectF shown = sceneRect(banner);
    EXPECT_NEAR(shown.bottom(), size.height() - 64 * unit, 0.5);
    EXPECT_NEAR(shown.width(), std::min(size.width() - 80 * unit, 1500 * unit), 0.5);
    EXPECT_NEAR(shown.center().x(), size.width() / 2, 0.5);
    EXPECT_EQ(part(banner, "questionHeader")->property("text").toString(),
              QStringLiteral("Pergunta da plateia"));
    // With the banner, the poll card is centred in the height above 260 units.
    card = sceneRect(poll);
    EXPECT_NEAR(card.center().y(), (size.height() - 260 * unit) / 2, 0.5);

    overlay->update([](Model& m) { m.question.reset(); });
    EXPECT_EQ(shownBanner(), nullptr);
    EXPECT_NEAR(sceneRect(poll).center().y(), size.height() / 2, 0.5);
}

TEST_F(PanelFixture, PollBarsShowEachSharedAndLeadingOption) {
    showPoll({"Sim", "Não", "Talvez"}, {3, 3, 0});
    auto rows = optionRows();
    ASSERT_EQ(rows.size(), 3u);
    const double unit = u();
    const QColor gold(255, 199, 51);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(part(rows[i], "optionPercent")->property("text").toString(), QStringLiteral("50%"));
        EXPECT_EQ(part(rows[i], "optionPercent")->property("color").value<QColor>(), gold);
        EXPECT_EQ(part(rows[i], "optionCount")->property("text").toString(), QStringLiteral("(3)"));
        EXPECT_NEAR(part(rows[i], "barFill")->width(), 0.5 * part(rows[i], "barTrack")->width(), 0.01);
        EXPECT_TRUE(part(rows[i], "barFill")->property("horizontal").toBool());  // gold to pink, leading to trailing
    }
    EXPECT_EQ(part(rows[2], "optionPercent")->property("text").toString(), QStringLiteral("0%"));
    EXPECT_EQ(part(rows[2], "optionPercent")->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_FALSE(part(rows[2], "barFill")->isVisible());
    EXPECT_EQ(find("pollTotal")->property("text").toString(), QStringLiteral("6 votos"));
    EXPECT_NEAR(part(rows[0], "barTrack")->height(), 18 * unit, 1e-9);

    // Votes arrive without the card's animation; the rows stay the same items.
    QQuickItem* firstRow = rows[0];
    overlay->set([](Model& m) { m.poll->votes = {1, 199, 0}; });
    rows = optionRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], firstRow);
    EXPECT_EQ(part(rows[0], "optionPercent")->property("text").toString(), QStringLiteral("1%"));
    EXPECT_NEAR(part(rows[0], "barFill")->width(), 18 * unit, 1e-9);  // 0.5 % of the track, but at least 18 units
    EXPECT_FALSE(part(rows[0], "barFill")->property("horizontal").toBool());
    EXPECT_EQ(find("pollTotal")->property("text").toString(), QStringLiteral("200 votos"));

    // Nobody voted: empty bars, 0 %, the plural with 0.
    showPoll({"A", "B"}, {0, 0});
    rows = optionRows();
    ASSERT_EQ(rows.size(), 2u);
    for (auto* row : rows) {
        EXPECT_FALSE(part(row, "barFill")->isVisible());
        EXPECT_EQ(part(row, "optionPercent")->property("text").toString(), QStringLiteral("0%"));
    }
    EXPECT_EQ(find("pollTotal")->property("text").toString(), QStringLiteral("0 votos"));
}

TEST_F(PanelFixture, AudienceTextsAreShownAsTheyCameNeverAsMarkup) {
    const std::string question = "<b>Negrito</b><img src=\"http://127.0.0.1:9/x.png\"><script>alert(1)</script>";
    const std::string author = "<i>Ana</i><a href=\"http://127.0.0.1:9/\">link</a>";
    const std::string pollQuestion = "<h1>Qual?</h1>";
    const std::vector<std::string> options{"<u>A</u>", "<img src=x onerror=alert(1)>"};
    overlay->update([&](Model& m) {
        m.question = Model::ShownQuestion{"q1", question, author};
        m.poll = Model::ShownPoll{pollQuestion, options, {1, 0}};
        m.showPoll = true;
    });
    QQuickItem* banner = shownBanner();
    ASSERT_NE(banner, nullptr);
    auto rows = optionRows();
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::pair<QQuickItem*, std::string>> texts{
        {part(banner, "questionText"), question},
        {part(banner, "questionHeader"), author},
        {find("pollQuestion"), pollQuestion},
        {part(rows[0], "optionText"), options[0]},
        {part(rows[1], "optionText"), options[1]},
    };
    for (const auto& [item, literal] : texts) {
        SCOPED_TRACE(literal);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->property("text").toString(), QString::fromStdString(literal));
        EXPECT_EQ(item->property("textFormat").toInt(), 0);  // Text.PlainText
        // Laid out as the literal characters: markup would have lost its tags' width.
        const QFontMetricsF metrics(item->property("font").value<QFont>());
        const double literalWidth = metrics.horizontalAdvance(QString::fromStdString(literal));
        EXPECT_GT(item->property("implicitWidth").toDouble(), 0.9 * literalWidth);
    }
}

TEST_F(PanelFixture, ThePanelComesUpWithTheFirstCardAndGoesAMomentAfterTheLast) {
    EXPECT_EQ(panel->window(), nullptr);
    // A poll card without a poll shows nothing, and nothing comes up for it.
    overlay->update([](Model& m) { m.showPoll = true; });
    ASSERT_NE(panel->window(), nullptr);  // made on the first update
    EXPECT_FALSE(find("pollCard")->isVisible());
    timers.advance(600ms);
    EXPECT_FALSE(panel->window()->isVisible());

    overlay->update([](Model& m) {
        m.showPoll = false;
        m.showQR = true;
    });
    EXPECT_TRUE(panel->window()->isVisible());
    overlay->update([](Model& m) { m.showQR = false; });
    EXPECT_TRUE(overlay->hidePending());
    timers.advance(599ms);
    EXPECT_TRUE(panel->window()->isVisible());
    timers.advance(1ms);
    EXPECT_FALSE(panel->window()->isVisible());
    EXPECT_FALSE(find("qrCard")->isVisible());

    // A card within the moment keeps the panel up.
    overlay->update([](Model& m) { m.showQR = true; });
    overlay->update([](Model& m) { m.showQR = false; });
    timers.advance(300ms);
    overlay->update([](Model& m) {
        m.poll = Model::ShownPoll{"Qual?", {"A"}, {0}};
        m.showPoll = true;
    });
    timers.advance(2s);
    EXPECT_TRUE(panel->window()->isVisible());
    EXPECT_TRUE(find("pollCard")->isVisible());

    // Out and back: the same window, placed again on the screen under the pointer.
    QQuickWindow* window = panel->window();
    overlay->update([](Model& m) { m.showPoll = false; });
    timers.advance(600ms);
    window->setGeometry(QRect(10, 10, 100, 100));
    overlay->update([](Model& m) { m.showQR = true; });
    EXPECT_EQ(panel->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), screen->geometry());
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(PanelFixture, NoScreenNoPanel) {
    screen = nullptr;
    overlay->update([](Model& m) { m.showQR = true; });
    EXPECT_EQ(panel->window(), nullptr);
    EXPECT_TRUE(overlay->model().showQR);  // the model still says what would show
    overlay->update([](Model& m) { m.showQR = false; });
    EXPECT_FALSE(overlay->hidePending());
}

TEST_F(PanelFixture, WithoutACompositorThePanelCoversOnlyItsCards) {
    setCompositorRunningForTesting(false);
    overlay->update([](Model& m) { m.question = Model::ShownQuestion{"q1", "Vale?", "Ana"}; });
    QQuickWindow* window = panel->window();
    ASSERT_NE(window, nullptr);
    const QRegion region = markedItemsRegion(*window);
    ASSERT_FALSE(region.isEmpty());
    ASSERT_NE(shownBanner(), nullptr);
    EXPECT_EQ(region.boundingRect(), sceneRect(shownBanner()).toAlignedRect());
    // With the QR card the backdrop covers the whole screen.
    overlay->update([](Model& m) { m.showQR = true; });
    EXPECT_EQ(markedItemsRegion(*window), QRegion(QRect(QPoint(0, 0), window->size())));
}

}  // namespace
}  // namespace brindlecue

namespace brindlecue {
namespace {

// With motion: cards come in with the spring and bars move to new counts with theirs. The test
// waits for the moves to end (with a limit that only guards against a hang), never for a time.
TEST(AnimatedPanel, CardsSpringInAndBarsSlideToNewCounts) {
    setCompositorRunningForTesting(true);
    tetherkit::ManualClock clock;
    ManualMainTimers timers(clock);
    AudienceOverlayPanel::Options o;
    o.screen = [] { return QGuiApplication::primaryScreen(); };
    auto owned = std::make_unique<AudienceOverlayPanel>(o);
    AudienceOverlayPanel* panel = owned.get();
    AudienceOverlay overlay(timers, std::move(owned));
    overlay.update([](Model& m) {
        m.poll = Model::ShownPoll{"Qual?", {"A", "B"}, {1, 0}};
        m.showPoll = true;
    });
    ASSERT_NE(panel->view(), nullptr);
    std::vector<QQuickItem*> found;
    PanelFixture::collect(panel->view(), QStringLiteral("pollCard"), found);
    ASSERT_EQ(found.size(), 1u);
    QQuickItem* card = found[0];
    EXPECT_LT(card->opacity(), 1.0);  // on its way in
    ASSERT_TRUE(testing::spinUntil([&] { return card->opacity() == 1.0 && card->scale() == 1.0; }));

    found.clear();
    PanelFixture::collect(card, QStringLiteral("barFill"), found);
    ASSERT_EQ(found.size(), 2u);
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    QQuickItem* first = found[0];
    const double track = first->parentItem()->width();
    ASSERT_TRUE(testing::spinUntil([&] { return first->width() == track; }));
    // New counts arrive without the card's animation; the bar slides from full to a quarter.
    overlay.set([](Model& m) { m.poll->votes = {1, 3}; });
    EXPECT_GT(first->width(), 0.25 * track + 1);
    ASSERT_TRUE(testing::spinUntil([&] { return std::abs(first->width() - 0.25 * track) < 1e-6; }));
    EXPECT_DOUBLE_EQ(card->opacity(), 1.0);  // the card itself stayed
    setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace brindlecue
