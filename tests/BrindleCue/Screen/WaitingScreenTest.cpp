// The waiting screen: countdown texts, the design unit, bounded start times, one window per
// screen with the phone's title as plain text, the QR card read back by a real reader, and the
// ways the presenter closes it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BrindleCue/Host/StandInComponents.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "BrindleCue/Screen/WaitingScreen.hpp"
#include "AnnotationTestSupport.hpp"
#include "Support/QRDecode.hpp"

namespace brindlecue {
namespace {

// Checks the waiting screen at two levels. The first tests call the countdown text, the scaling
// and the model directly and need no window. The fixture tests open windows through show, look
// items up by object name and read their properties, or grab pixels where a property can't prove
// the look. Countdown time moves by hand through a manual clock and its timers, while closing and
// the QR picture are awaited by running the event loop. Windows exist between show and close, so
// lookups belong in that span.
TEST(WaitingScreenRules, CountdownText) {
    // Hours appear from 3600 s on, without padding or an upper limit: 1,000,000,000 s is 277777 h
    // (999,997,200 s) plus 2800 s, which is 46:40. A negative time reads as zero.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "00:00"},        {59, "00:59"},          {299, "04:59"},     {300, "05:00"},
        {3599, "59:59"},     {3600, "1:00:00"},      {36000, "10:00:00"}, {-5, "00:00"},
        {1'000'000'000, "277777:46:40"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(countdownText(seconds).toStdString(), text) << seconds;
}

TEST(WaitingScreenRules, DesignUnit) {
    // The values fit the smaller of width / 1920 and height / 1080, but at least 0.5. Here 1280 /
    // 1920 = 0.667 is below 800 / 1080 = 0.741, so the width decides.
    EXPECT_NEAR(designUnit(1280, 800), 2.0 / 3, 1e-9);
    EXPECT_DOUBLE_EQ(designUnit(960, 540), 0.5);
    // The ratios are 0.21 and 0.28, so this is the lower limit at work.
    EXPECT_DOUBLE_EQ(designUnit(400, 300), 0.5);
    EXPECT_DOUBLE_EQ(designUnit(1920, 1080), 1.0);
    // Twice the width at the same height changes nothing: the height ratio of 1 is the smaller
    // one.
    EXPECT_DOUBLE_EQ(designUnit(3840, 1080), 1.0);
}

TEST(WaitingScreenRules, TheCountdownRunsDownFromTheRoundedUpStart) {
    tetherkit::ManualClock clock;
    WaitingScreenModel model(clock);
    const QDateTime wall(QDate(2026, 12, 17), QTime(9, 0, 0));
    // 299.4 s rounds up to 300, and a title of blanks gives way to the default text.
    model.set(QStringLiteral("   "), 299.4, false, QString(), wall);
    EXPECT_EQ(model.countdown(), QStringLiteral("05:00"));
    EXPECT_EQ(model.shownTitle(), QStringLiteral("A apresentação já vai começar"));
    clock.advance(std::chrono::seconds(1));
    model.showAt(clock.now());
    EXPECT_EQ(model.countdown(), QStringLiteral("04:59"));
    // 299.3 s have now passed and 0.1 s is left, which still counts as 1. The next 100 ms reach
    // the start exactly and give 0.
    clock.advance(std::chrono::milliseconds(298'300));
    model.showAt(clock.now());
    EXPECT_EQ(model.remaining(), 1);
    clock.advance(std::chrono::milliseconds(100));
    model.showAt(clock.now());
    EXPECT_EQ(model.remaining(), 0);

    struct Case {
        double seconds;
        qint64 remaining;
    };
    // A number that is not finite or is out of range must not reach the integer or date arithmetic
    // unbounded: NaN and anything below zero become 0, and huge values stop at 1,000,000,000 s.
    // The start text has to be there even at that limit.
    for (const auto& c : std::vector<Case>{{0, 0},
                                           {-40, 0},
                                           {std::nan(""), 0},
                                           {-std::numeric_limits<double>::infinity(), 0},
                                           {1e300, 1'000'000'000},
                                           {std::numeric_limits<double>::infinity(), 1'000'000'000}}) {
        model.set(QStringLiteral(" Aula \n"), c.seconds, false, QString(), wall);
        EXPECT_EQ(model.remaining(), c.remaining) << c.seconds;
        EXPECT_FALSE(model.startText().isEmpty());
    }
    EXPECT_EQ(model.title(), QStringLiteral("Aula"));
}

// Counts the calls to start, so that a test can tell whether the screen asked for the audience
// address service at all. The address is whatever the test last put in url.
class FakeAudience final : public AudienceAddressSource {
public:
    std::string url;
    int starts = 0;
    void start() override { ++starts; }
    std::string address() override { return url; }
};

// Runs the event loop until done holds or 10 s have passed. The condition is asked once more at
// the end, so a change made by the last round of events still counts; done must therefore bear
// being called again after it was true.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The screen gets plain pointers to clock and timers. It is declared last so that it is destroyed
// first, while both still exist.
struct WaitingFixture : ::testing::Test {
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    std::shared_ptr<FakeAudience> audience = std::make_shared<FakeAudience>();
    std::unique_ptr<WaitingScreen> screen;

    void SetUp() override {
        WaitingScreen::Options o;
        o.clock = &clock;
        o.timers = &timers;
        o.hidePointer = false;
        screen = std::make_unique<WaitingScreen>(audience, o);
    }
    // Gives null when no item has that object name, but throws when the window index is out of
    // range, as it is after a close.
    QQuickItem* find(const char* name, std::size_t window = 0) {
        return screen->windows().at(window)->contentItem()->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    // A missing item gives a marker text, so the comparison fails with a readable message instead
    // of a null pointer being followed.
    QString text(const char* name) {
        auto* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
};

TEST_F(WaitingFixture, OneWindowPerScreenWithTheTexts) {
    screen->show("<b>Aula</b> de <i>hoje</i>", 300, false);
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screen->windows().size(), static_cast<std::size_t>(screens.size()));
    for (std::size_t i = 0; i < screen->windows().size(); ++i) {
        const auto& window = screen->windows()[i];
        EXPECT_EQ(window->screen(), screens[static_cast<int>(i)]);
        EXPECT_EQ(window->geometry(), screens[static_cast<int>(i)]->geometry());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
        // The windows have to receive input, because Escape and the double click close them.
        EXPECT_FALSE(window->flags().testFlag(Qt::WindowTransparentForInput));
    }
    EXPECT_EQ(text("waitingTitle"), QStringLiteral("<b>Aula</b> de <i>hoje</i>"));
    // The text property holds the source string in any format, so the comparison above would pass
    // for styled text too. The format is what shows that the tags are drawn as typed.
    EXPECT_EQ(find("waitingTitle")->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_EQ(text("waitingLabel"), QStringLiteral("DAQUI A POUCO"));
    EXPECT_EQ(text("startsInLabel"), QStringLiteral("Começamos em"));
    EXPECT_EQ(text("countdown"), QStringLiteral("05:00"));
    EXPECT_TRUE(text("startTime").startsWith(QStringLiteral("Início às ")));
    EXPECT_TRUE(find("countdownBlock")->isVisible());
    EXPECT_FALSE(find("startingBlock")->isVisible());
    EXPECT_FALSE(find("qrCard")->isVisible());
    EXPECT_EQ(audience->starts, 0);

    // A title too long for three lines at full size shrinks to fit them.
    screen->show(std::string(40, ' ') + [] {
        std::string words;
        for (int i = 0; i < 8; ++i) words += "Apresentação ";
        return words;
    }(), 300, false);
    QQuickItem* title = find("waitingTitle");
    EXPECT_FALSE(title->property("truncated").toBool());
    EXPECT_LE(title->property("lineCount").toInt(), 3);
    const int shrunk = title->property("font").value<QFont>().pixelSize();
    // The full title size is 104 px at a design unit of 1 and 52 px at 0.5. The shrunk size may go
    // down to 0.4 of it, so to 41 px or 20 px.
    const int full = static_cast<int>(std::lround(104 * designUnit(screen->windows().front()->width(),
                                                                     screen->windows().front()->height())));
    EXPECT_LT(shrunk, full);
    EXPECT_GE(shrunk, static_cast<int>(0.4 * full));

    // Again: the same windows show the new values.
    const QQuickWindow* first = screen->windows().front().get();
    screen->show("", 0, false);
    ASSERT_EQ(screen->windows().size(), static_cast<std::size_t>(screens.size()));
    // The pointer is only compared: equal means that show reused the open window rather than
    // building another.
    EXPECT_EQ(screen->windows().front().get(), first);
    EXPECT_EQ(text("waitingTitle"), QStringLiteral("A apresentação já vai começar"));
    EXPECT_FALSE(find("countdownBlock")->isVisible());
    EXPECT_TRUE(find("startingBlock")->isVisible());
    EXPECT_EQ(text("startingText"), QStringLiteral("Começando…"));
}

TEST_F(WaitingFixture, TheCountdownTicksOnceASecondFromTheOpening) {
    using std::chrono::milliseconds;
    screen->show("Aula", 299.4, false);
    // Reads whichever block is visible, so the steps can run across the change from the countdown
    // to the starting text.
    const auto shown = [&] {
        return find("countdownBlock")->isVisible() ? text("countdown") : text("startingText");
    };
    struct Step {
        milliseconds after;  // since the previous step
        const char* text;
    };
    // Opened 299.4 s before the start: 05:00 for a whole second, then a second at a time; the
    // start itself falls between two ticks and shows at the next one.
    const std::vector<Step> steps = {{milliseconds(0), "05:00"},       {milliseconds(400), "05:00"},
                                     {milliseconds(599), "05:00"},     {milliseconds(1), "04:59"},
                                     {milliseconds(298'000), "00:01"}, {milliseconds(500), "00:01"},
                                     {milliseconds(500), "Começando…"}};
    milliseconds elapsed(0);
    for (const auto& step : steps) {
        // The elapsed times are 0, 400, 999, 1000, 299000, 299500 and 300000 ms. At 400 ms only
        // 299.0 s are left, yet 05:00 stays until the tick at 1000 ms; the start at 299400 ms
        // likewise waits for the tick at 300000 ms.
        timers.advance(step.after);
        elapsed += step.after;
        EXPECT_EQ(shown().toStdString(), step.text) << elapsed.count() << " ms after the opening";
    }
    // New values while open keep the same ticks: 10.5 s from 300.3 s is 11 s from the last tick.
    timers.advance(milliseconds(300));
    screen->show("Aula", 10.5, false);
    EXPECT_EQ(shown(), QStringLiteral("00:11"));
    // By now 9.801 s are left, which would round up to 10, but the next tick is still 1 ms away.
    timers.advance(milliseconds(699));
    EXPECT_EQ(shown(), QStringLiteral("00:11"));
    timers.advance(milliseconds(1));
    EXPECT_EQ(shown(), QStringLiteral("00:10"));
    // Closed, nothing ticks; opened again, the ticks count from the new opening.
    screen->close();
    EXPECT_EQ(timers.pending(), 0u);
    // Moves the new opening 250 ms off the old ticks. Had those been kept, they would fall 750 and
    // 1750 ms after it, and 00:01 would not yet show at 1000 ms.
    timers.advance(milliseconds(250));
    screen->show("Aula", 2, false);
    timers.advance(milliseconds(999));
    EXPECT_EQ(shown(), QStringLiteral("00:02"));
    timers.advance(milliseconds(1));
    EXPECT_EQ(shown(), QStringLiteral("00:01"));
}

// The weighted centre of an item's pixels in scene coordinates: by alpha, or by the red channel
// (white text over its black shadow).
std::optional<QPointF> centreOf(QQuickItem* item, bool byAlpha) {
    const auto image = annotationtest::grabItem(item);
    if (!image) return std::nullopt;
    // With premultiplied colours a faint pixel also has a small red value, so half-covered letter
    // edges weigh less and transparent pixels nothing.
    const QImage pixels = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    double sx = 0;
    double sy = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb p = pixels.pixel(x, y);
            const double w = byAlpha ? qAlpha(p) : qRed(p);
            sum += w;
            sx += w * x;
            sy += w * y;
        }
    // Nothing visible, or nothing but black when weighing by red, leaves no weight to divide by.
    if (sum <= 0) return std::nullopt;
    // Image pixels are passed as item coordinates, which needs one pixel per item unit.
    return item->mapToScene(QPointF(sx / sum, sy / sum));
}

TEST_F(WaitingFixture, TheTitleCastsASoftShadowBelowIt) {
    screen->show("Aula de hoje", 300, false);
    QQuickItem* title = find("waitingTitle");
    QQuickItem* shadow = find("waitingTitleShadow");
    ASSERT_NE(shadow, nullptr);
    const QQuickWindow* window = screen->windows().front().get();
    const double u = designUnit(window->width(), window->height());
    const auto ink = centreOf(title, false);
    const auto shade = centreOf(shadow, true);
    ASSERT_TRUE(ink && shade);
    EXPECT_NEAR(shade->x() - ink->x(), 0, 1.5);
    // The shadow lies 8 design units lower: 8 px at a unit of 1, 4 px at 0.5.
    EXPECT_NEAR(shade->y() - ink->y(), 8 * u, 1.5);
    // Black at 0.35 at the most, and soft: it reaches well beyond the letters.
    const auto image = annotationtest::grabItem(shadow);
    ASSERT_TRUE(image);
    int strongest = 0;
    int darkened = 0;
    int coloured = 0;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x) {
            const QColor c = image->pixelColor(x, y);
            strongest = std::max(strongest, c.alpha());
            darkened += c.alpha() > 0 ? 1 : 0;
            // Channels below 8 still pass as black, and fully transparent pixels are left out
            // because their colour is not seen.
            coloured += c.alpha() > 0 && std::max({c.red(), c.green(), c.blue()}) >= 8 ? 1 : 0;
        }
    EXPECT_EQ(coloured, 0);
    EXPECT_GT(strongest, 30);
    // 0.35 of 255 is 89.25, so 90 leaves room for rounding only.
    EXPECT_LE(strongest, 90);
    const QRectF text = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
    // The shadow has to darken an area of more than half the title's box, which a sharp copy of
    // thin letters would not.
    EXPECT_GT(darkened, static_cast<int>(text.width() * text.height() * 0.5));
}

TEST_F(WaitingFixture, TheQRCardCarriesTheAudienceAddress) {
    audience->url = "http://192.168.1.20:8766/";
    screen->show("Aula", 60, true);
    EXPECT_EQ(audience->starts, 1);
    ASSERT_TRUE(find("qrCard")->isVisible());
    // The printed address drops the scheme and the closing slash; the code itself carries the full
    // address.
    EXPECT_EQ(text("qrAddress"), QStringLiteral("192.168.1.20:8766"));
    QQuickWindow* window = screen->windows().front().get();
    QImage picture;
    // The QR picture may come some frames after show, so each try grabs the window anew. The last
    // try leaves its frame in picture, which the checks below read.
    ASSERT_TRUE(waitFor([&] {
        picture = window->grabWindow();
        return test::decodeQR(picture).has_value();
    }));
    EXPECT_EQ(test::decodeQR(picture), std::optional<std::string>("http://192.168.1.20:8766/"));
    // The countdown is drawn, in its amber-to-pink gradient.
    QQuickItem* countdown = find("countdown");
    // Rounded outwards to whole pixels. The bottom and right of a QRect are its last row and
    // column, hence the inclusive loops.
    const QRect area = countdown->mapRectToScene(QRectF(0, 0, countdown->width(), countdown->height())).toAlignedRect();
    int amber = 0;
    int pink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // The two tests can't both hold, since green must be above 180 here and below 110 for
            // pink. White fails both, so plain white digits would count for neither.
            if (c.red() > 240 && c.green() > 180 && c.blue() < 90) ++amber;
            if (c.red() > 240 && c.green() < 110 && c.blue() > 100) ++pink;
        }
    EXPECT_GT(amber, 20);
    EXPECT_GT(pink, 20);
}

TEST_F(WaitingFixture, NoAddressNoCard) {
    WaitingScreen::Options o;
    o.clock = &clock;
    o.hidePointer = false;
    screen = std::make_unique<WaitingScreen>(standInAudienceAddress(), o);
    screen->show("Aula", 60, true);
    EXPECT_FALSE(screen->model().hasQRCard());
    EXPECT_FALSE(find("qrCard")->isVisible());
}

TEST_F(WaitingFixture, EscapeOrADoubleClickClosesASingleClickDoesNot) {
    screen->show("Aula", 60, false);
    // Takes the last window, so with several screens this also shows that a window other than the
    // first closes them all.
    QQuickWindow* window = screen->windows().back().get();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    // Gives a close that was merely queued the chance to happen before the check that the windows
    // are still there.
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->windows().empty());

    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &twice);
    // The windows may go after the event handler has returned, so this waits. The window pointer
    // must not be used from here on.
    ASSERT_TRUE(waitFor([&] { return screen->windows().empty(); }));

    screen->show("Aula", 60, false);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(screen->windows().front().get(), &other);
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->windows().empty());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Fetched again from the screen, because this window belongs to the second opening.
    QCoreApplication::sendEvent(screen->windows().front().get(), &escape);
    ASSERT_TRUE(waitFor([&] { return screen->windows().empty(); }));
    // The model keeps its values; closing again does nothing.
    EXPECT_EQ(screen->model().title(), QStringLiteral("Aula"));
    screen->close();
}

}  // namespace
}  // namespace brindlecue
