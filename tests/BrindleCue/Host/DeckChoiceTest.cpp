/*
 * Drives DeckChoice through its whole range: rendering a PDF into JPEG pages, caching them under a
 * stamp, finding the current deck, replying to a phone, handing over a PDF and starting the show.
 * Preferences, workspace and script runner are fakes, while the files are real ones in a folder
 * made afresh for each fixture test. Requests to a deck are queued, so a test drains the deck's
 * queue before it looks at replies, scripts or key presses. The number of scripts run serves as
 * the measure of whether something was exported again or taken from the cache.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "BrindleCue/Host/DeckChoice.hpp"
#include "BrindleCue/Host/PresentationScripts.hpp"
#include "BrindleCue/Platform/Linux/LinuxScriptRunner.hpp"
#include "TetherKit/Support/Files.hpp"
#include "FakeComponents.hpp"
#include "Fakes.hpp"
#include "Support/FakeConnection.hpp"
#include "Support/PdfFixtures.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;
using brindlecue::testing::FakeScriptRunner;
using brindlecue::testing::FakeUserDefaults;
using brindlecue::testing::FakeWorkspace;
using brindlecue::testing::writeBlankPDF;
using brindlecue::testing::writeFixturePDF;
using brindlecue::testing::writeRotatedPDF;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Held as std::string because the sets of running applications and the container path further down
// are built from them.
const std::string keynote(presentation::keynoteID);
const std::string powerPoint(presentation::powerPointID);

// Reads the output path back from an export script, so a fake answer can put a file where the
// script asks for it. For `set outFile to POSIX file "/t/deck-1.pdf"` it gives `/t/deck-1.pdf`. A
// script without such a line gives nullopt, which is how the answers tell an export from other
// scripts. The capture ends at the first quote, so an output path must not contain one.
std::optional<std::string> exportedPath(const std::string& script) {
    static const std::regex outFile("set outFile to POSIX file \"([^\"]*)\"");
    std::smatch match;
    if (!std::regex_search(script, match, outFile)) return std::nullopt;
    return match[1].str();
}

class DeckChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = brindlecue::testing::testPath("deck");
        // Clears what an aborted run may have left; a leftover cache folder could turn an expected
        // miss into a hit.
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "decks");
        pdf_ = root_ / "decks" / "Talk.pdf";
        writeFixturePDF(pdf_);
        defaults_ = std::make_shared<FakeUserDefaults>();
        workspace_ = std::make_shared<FakeWorkspace>();
        runner_ = std::make_shared<FakeScriptRunner>();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Every path lies below root_, so nothing is read from or written to the user's own folders.
    // Each call returns a new set around the same fakes: several decks in one test share the
    // stored choice, and their scripts, opened files and keys add up.
    DeckChoice::Services services() {
        DeckChoice::Services s;
        s.defaults = defaults_;
        s.workspace = workspace_;
        s.runner = runner_;
        s.caches = root_ / "cache";
        s.home = root_ / "home";
        s.temporary = root_ / "tmp";
        s.pressKey = [this](int code, std::uint64_t flags) {
            // The lock guards calls from the deck's thread. Tests read keys_ and sleeps_ without
            // it, which holds only because collect has drained the queue first.
            std::scoped_lock hold(mutex_);
            keys_.emplace_back(code, flags);
            // Notes how many frontmost checks had been made when the key went out, which lets a
            // test prove the order of the two.
            keyAfterReads_ = workspace_->frontmostReads();
        };
        // Records the pause without waiting, so the 6.8 seconds of a show whose viewer stays in
        // the background cost no test time.
        s.sleep = [this](std::chrono::milliseconds d) {
            std::scoped_lock hold(mutex_);
            sleeps_.push_back(d);
        };
        return s;
    }

    /// Runs `start` and waits until the deck queue has done its work.
    std::vector<TetherMessage> collect(DeckChoice& deck, void (DeckChoice::*operation)(Reply)) {
        // Shared with the connection's callback, so a reply arriving after this function has
        // returned would still write to live memory.
        auto messages = std::make_shared<std::vector<TetherMessage>>();
        auto thread = std::make_shared<std::string>();
        auto phone = testsupport::FakeConnection::make([messages, thread](const TetherMessage& m) {
            messages->push_back(m);
            *thread = tetherkit::SerialQueue::currentLabel();
        });
        (deck.*operation)(phone->reply());
        // The queue is serial, so this empty job runs after the work queued by the operation; once
        // it returns, the replies are in.
        deck.queue().sync([] {});
        // An operation may succeed without a reply, as starting a show does; then there is no
        // thread label to compare.
        if (!messages->empty()) {
            EXPECT_EQ(*thread, "deck-preview");
        }
        return *messages;
    }

    // Writes the preference directly, without the dialog and without urlChanged. It does not check
    // the file, so tests can store a path that does not exist.
    void choose(const fs::path& file) { defaults_->setString("deckFilePath", file.string()); }

    fs::path root_;
    fs::path pdf_;
    std::shared_ptr<FakeUserDefaults> defaults_;
    std::shared_ptr<FakeWorkspace> workspace_;
    std::shared_ptr<FakeScriptRunner> runner_;
    std::mutex mutex_;
    std::vector<std::pair<int, std::uint64_t>> keys_;
    std::vector<std::chrono::milliseconds> sleeps_;
    // -1 means no key has been pressed; 0 would mean one was pressed before any check.
    int keyAfterReads_ = -1;
};

QImage decode(const tetherkit::Bytes& jpeg) {
    return QImage::fromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG");
}

}  // namespace

TEST_F(DeckChoiceTest, ThumbnailsOfAPDFDeck) {
    auto pages = DeckChoice::pdfPageImages(pdf_);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 3u);
    // The width is fixed and the height follows the page: 679/480 is about 1.41, a portrait page,
    // and 339/480 about 0.71, a landscape one.
    const std::vector<QSize> sizes{{480, 679}, {480, 679}, {480, 339}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QImage image = decode((*pages)[i]);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), sizes[i]);
    }
    // The page is drawn on white: the red page stays red, an empty page area is white (not the
    // black a transparent background would turn into).
    QColor red = decode((*pages)[0]).pixelColor(240, 340);
    // JPEG is lossy, so colours are held to bounds, not to exact values.
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 60);
    QColor blank = decode((*pages)[1]).pixelColor(400, 600);
    EXPECT_GT(blank.lightness(), 240);
    QColor square = decode((*pages)[1]).pixelColor(20, 20);
    EXPECT_LT(square.lightness(), 40);

    // A missing and an unreadable file both give nullopt, not an empty list, so a caller can tell
    // failure from a deck without pages.
    EXPECT_EQ(DeckChoice::pdfPageImages(root_ / "decks" / "missing.pdf"), std::nullopt);
    std::ofstream(root_ / "decks" / "broken.pdf") << "%PDF-1.4 not really";
    EXPECT_EQ(DeckChoice::pdfPageImages(root_ / "decks" / "broken.pdf"), std::nullopt);
}

TEST_F(DeckChoiceTest, RotatedPageKeepsItsShownProportions) {
    const fs::path rotated = root_ / "decks" / "rotated.pdf";
    writeRotatedPDF(rotated);
    auto pages = DeckChoice::pdfPageImages(rotated);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    // The fixed width applies to the page as shown, after its rotation: twice as tall as wide
    // gives 480x960. With the sides swapped the same page would come out as 480x240.
    EXPECT_EQ(decode((*pages)[0]).size(), QSize(480, 960));
}

TEST_F(DeckChoiceTest, CacheNamesAndStamp) {
    // Different spellings of one path must share a cache folder, or the same deck would be
    // rendered twice. The form with a trailing slash matters for decks that are folders.
    EXPECT_EQ(DeckChoice::cacheKey("/a/b/../Talk.pdf"), DeckChoice::cacheKey("/a/Talk.pdf"));
    EXPECT_EQ(DeckChoice::cacheKey("/a/Deck.key/"), DeckChoice::cacheKey("/a/Deck.key"));
    // SHA-256("/a/Talk.pdf"), first 10 bytes (computed with Python's hashlib).
    EXPECT_EQ(DeckChoice::cacheKey("/a/Talk.pdf"), "2c57bc117d518dcacf9f");
    DeckChoice deck(services());
    EXPECT_EQ(deck.cacheFolder("/a/Talk.pdf"), root_ / "cache" / "PocketSteer" / "decks" / "2c57bc117d518dcacf9f");

    const fs::path file = root_ / "decks" / "stamped.bin";
    std::ofstream(file) << "12345";
    struct Case {
        timespec time;
        std::string stamp;
    };
    // A stamp reads seconds, fraction, then size in bytes. 500000000 ns becomes ".5" and 250000000
    // ns ".25", with no trailing zeros, while a whole second keeps ".0"; the "-5" is the five
    // bytes written above.
    const std::vector<Case> cases{{{1700000000, 0}, "1700000000.0-5"},
                                  {{1700000000, 500000000}, "1700000000.5-5"},
                                  {{1700000000, 250000000}, "1700000000.25-5"},
                                  {{0, 0}, "0.0-5"}};
    for (const auto& c : cases) {
        // utimensat takes the access time first and the modification time second; both are set
        // alike here.
        timespec times[2] = {c.time, c.time};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(DeckChoice::deckStamp(file), c.stamp);
    }
    // A missing file is no error here: it counts as time zero and size zero.
    EXPECT_EQ(DeckChoice::deckStamp(root_ / "nothing"), "0.0-0");
}

TEST_F(DeckChoiceTest, CacheHitMissAndInvalidation) {
    // One deck object serves all four requests, so the test also shows that pages come from disk
    // and not from memory kept in the object.
    DeckChoice deck(services());
    const fs::path folder = deck.cacheFolder(pdf_);
    auto first = deck.pageImages(pdf_);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 3u);
    EXPECT_TRUE(fs::exists(folder / "0001.jpg"));
    EXPECT_TRUE(fs::exists(folder / "0003.jpg"));
    // The stamp file holds the deck's stamp as plain text; comparing it with the deck's present
    // stamp decides whether the stored pages still count.
    EXPECT_EQ(tetherkit::files::read(folder / "stamp"), tetherkit::toBytes(DeckChoice::deckStamp(pdf_)));

    // A hit reads the files: a marked page comes back as marked.
    std::ofstream(folder / "0002.jpg", std::ios::trunc) << "cached";
    auto second = deck.pageImages(pdf_);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[1], tetherkit::toBytes("cached"));
    EXPECT_EQ((*second)[0], (*first)[0]);

    // A changed file (new modification time) is rendered afresh.
    timespec later[2] = {{1800000000, 0}, {1800000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, pdf_.c_str(), later, 0), 0);
    auto third = deck.pageImages(pdf_);
    ASSERT_TRUE(third);
    // Equal to the first rendering, so the page marked "cached" has been overwritten and not
    // served again.
    EXPECT_EQ(*third, *first);
    EXPECT_EQ(tetherkit::files::read(folder / "stamp"), tetherkit::toBytes("1800000000.0-" + std::to_string(fs::file_size(pdf_))));

    // An unreadable cached page counts as a miss.
    fs::remove(folder / "0002.jpg");
    // A folder in place of the page exists but cannot be read as a file. The stamp still matches,
    // so the miss has to come from reading the page, and rendering must clear the folder away
    // before it can write there.
    fs::create_directory(folder / "0002.jpg");
    auto fourth = deck.pageImages(pdf_);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(*fourth, *first);
    EXPECT_TRUE(fs::is_regular_file(folder / "0002.jpg"));
}

TEST_F(DeckChoiceTest, ThumbnailsThatCannotBeWrittenLeaveNoStamp) {
    // A file where the decks folder should be: nothing can be written below it.
    fs::create_directories(root_ / "cache" / "PocketSteer");
    std::ofstream(root_ / "cache" / "PocketSteer" / "decks") << "in the way";
    DeckChoice deck(services());
    // The cache is a help, not a condition: the rendered pages are returned even though none could
    // be stored.
    auto pages = deck.pageImages(pdf_);
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 3u);
    // A stamp vouches for the pages beside it, so none may remain when they were not written.
    EXPECT_FALSE(fs::exists(deck.cacheFolder(pdf_) / "stamp"));
}

TEST_F(DeckChoiceTest, SendDeckRepliesInOrder) {
    choose(pdf_);
    DeckChoice deck(services());
    auto messages = collect(deck, &DeckChoice::sendDeck);
    // One DeckBegin with the file name and page count, then one DeckSlide per page: 1 + 3 = 4.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], TetherMessage(message::DeckBegin{"Talk.pdf", 3}));
    // Served from the cache that sendDeck has just filled, so the bytes can be compared exactly.
    // Slides are numbered from 1, so slide i matches page i - 1.
    auto pages = deck.pageImages(pdf_);
    for (std::int64_t i = 1; i <= 3; ++i) {
        auto* slide = messages[static_cast<std::size_t>(i)].getIf<message::DeckSlide>();
        ASSERT_NE(slide, nullptr);
        EXPECT_EQ(slide->index, i);
        EXPECT_EQ(slide->jpeg, (*pages)[static_cast<std::size_t>(i - 1)]);
    }
}

TEST_F(DeckChoiceTest, SendDeckFromTheCacheRepliesTheSame) {
    choose(pdf_);
    DeckChoice deck(services());
    auto rendered = collect(deck, &DeckChoice::sendDeck);
    ASSERT_EQ(rendered.size(), 4u);
    // Mark the cached first page: the second answer must come from the cache, in the same order.
    const fs::path first = deck.cacheFolder(pdf_) / "0001.jpg";
    ASSERT_TRUE(fs::exists(first));
    std::ofstream(first, std::ios::trunc) << "cached first page";
    auto cached = collect(deck, &DeckChoice::sendDeck);
    ASSERT_EQ(cached.size(), 4u);
    // The opening message carries the page count, so this also shows that a hit finds the same
    // three pages.
    EXPECT_EQ(cached[0], rendered[0]);
    EXPECT_EQ(cached[1], TetherMessage(message::DeckSlide{1, tetherkit::toBytes("cached first page")}));
    EXPECT_EQ(cached[2], rendered[2]);
    EXPECT_EQ(cached[3], rendered[3]);
}

TEST_F(DeckChoiceTest, ALongDeckSendsItsFirstFourHundredPages) {
    const fs::path longDeck = root_ / "decks" / "Long.pdf";
    writeBlankPDF(longDeck, 450);
    choose(longDeck);
    DeckChoice deck(services());
    auto messages = collect(deck, &DeckChoice::sendDeck);
    ASSERT_EQ(messages.size(), 401u);
    // The announced count is the capped one, 400 and not 450, so it agrees with the slides that
    // follow.
    EXPECT_EQ(messages[0], TetherMessage(message::DeckBegin{"Long.pdf", 400}));
    for (std::int64_t i = 1; i <= 400; ++i) {
        auto* slide = messages[static_cast<std::size_t>(i)].getIf<message::DeckSlide>();
        ASSERT_NE(slide, nullptr) << i;
        EXPECT_EQ(slide->index, i);
    }
    // Page files carry four digits, and the cap applies to rendering too: page 401 is not even
    // stored.
    EXPECT_TRUE(fs::exists(deck.cacheFolder(longDeck) / "0400.jpg"));
    EXPECT_FALSE(fs::exists(deck.cacheFolder(longDeck) / "0401.jpg"));
}

TEST_F(DeckChoiceTest, ADeckRewrittenWithTheSameTimeIsRenderedAfresh) {
    DeckChoice deck(services());
    const fs::path folder = deck.cacheFolder(pdf_);
    auto before = deck.pageImages(pdf_);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 3u);
    // The modification time has to be taken before the file is overwritten; it is put back to the
    // nanosecond below.
    struct stat info {};
    ASSERT_EQ(::stat(pdf_.c_str(), &info), 0);

    // Another deck saved over it, its modification time put back: only the size tells.
    writeBlankPDF(pdf_, 2);
    timespec times[2] = {info.st_mtim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, pdf_.c_str(), times, 0), 0);
    // Guards the test itself: with equal sizes both stamps would be the same and the new deck
    // could not be told from the old one.
    ASSERT_NE(fs::file_size(pdf_), static_cast<std::uintmax_t>(info.st_size));
    auto after = deck.pageImages(pdf_);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 2u);
    EXPECT_NE((*after)[0], (*before)[0]);
    // The old deck had three pages and the new one has two; a leftover third page would sit under
    // a valid stamp as if it belonged to the new deck.
    EXPECT_FALSE(fs::exists(folder / "0003.jpg"));
    EXPECT_EQ(tetherkit::files::read(folder / "stamp"), tetherkit::toBytes(DeckChoice::deckStamp(pdf_)));
}

TEST_F(DeckChoiceTest, ThumbnailsAndTheExportedPDFShareTheCacheOfAKeynoteDeck) {
    const fs::path keynoteDeck = root_ / "decks" / "Aula.key";
    std::ofstream(keynoteDeck) << "keynote";
    choose(keynoteDeck);
    // Plays the part of Keynote: puts a finished PDF where the script asks for it. Each export is
    // one script, so the size of sources() counts the exports.
    runner_->answer = [&](const std::string& source) -> std::optional<std::string> {
        auto out = exportedPath(source);
        if (!out) return std::nullopt;
        fs::copy_file(pdf_, *out);
        return "ok";
    };
    DeckChoice deck(services());
    const fs::path exported = deck.cacheFolder(keynoteDeck) / "deck.pdf";
    auto askPDF = [&] {
        std::optional<fs::path> handed;
        deck.deckPDF([&](std::optional<fs::path> file, std::string) { handed = std::move(file); });
        // The handler writes to a local by reference, so the queue must be drained before the
        // lambda returns.
        deck.queue().sync([] {});
        return handed;
    };

    EXPECT_EQ(collect(deck, &DeckChoice::sendDeck).size(), 4u);
    // Sending the thumbnails costs one export but leaves no deck.pdf behind, so the first PDF
    // request has to export again, which makes two.
    EXPECT_EQ(runner_->sources().size(), 1u);
    EXPECT_EQ(askPDF(), exported);
    EXPECT_EQ(runner_->sources().size(), 2u);
    // Unchanged deck: the thumbnails come from the cache and the exported PDF stays.
    EXPECT_EQ(collect(deck, &DeckChoice::sendDeck).size(), 4u);
    EXPECT_EQ(runner_->sources().size(), 2u);
    EXPECT_TRUE(fs::exists(exported));

    // A touched deck is exported and rendered again, which removes the exported PDF; the next
    // PDF request exports once more.
    timespec later[2] = {{1800000000, 0}, {1800000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, keynoteDeck.c_str(), later, 0), 0);
    // The third export is for the new thumbnails. The old deck.pdf shows the deck before the
    // change, so it must go with the old pages; asking for it then costs the fourth.
    EXPECT_EQ(collect(deck, &DeckChoice::sendDeck).size(), 4u);
    EXPECT_EQ(runner_->sources().size(), 3u);
    EXPECT_FALSE(fs::exists(exported));
    EXPECT_EQ(askPDF(), exported);
    EXPECT_EQ(runner_->sources().size(), 4u);
}

TEST_F(DeckChoiceTest, SendDeckWithoutPages) {
    struct Case {
        const char* what;
        std::optional<fs::path> chosen;
    };
    std::ofstream(root_ / "decks" / "notes.txt") << "text";
    std::ofstream(root_ / "decks" / "Deck.key") << "keynote";
    // The case without a choice has to stay first: the loop does not clear the preference, so a
    // later case would still see the file stored before it.
    const std::vector<Case> cases{{"nothing chosen, no application", std::nullopt},
                                  {"chosen file deleted", root_ / "decks" / "gone.pdf"},
                                  {"another type", root_ / "decks" / "notes.txt"},
                                  {"Keynote deck, Keynote does not answer", root_ / "decks" / "Deck.key"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.chosen) choose(*c.chosen);
        auto s = services();
        // Takes the place of the fake runner, so the Keynote case meets a runner that yields no
        // export.
        s.runner = std::make_shared<LinuxScriptRunner>();
        DeckChoice deck(s);
        // The phone still gets an answer: an empty name and zero pages, with no slides after it.
        EXPECT_EQ(collect(deck, &DeckChoice::sendDeck), (std::vector<TetherMessage>{message::DeckBegin{"", 0}}));
    }
    // Failed requests leave no cache folder behind, not even an empty one.
    EXPECT_FALSE(fs::exists(root_ / "cache" / "PocketSteer" / "decks"));
}

TEST_F(DeckChoiceTest, CurrentDeck) {
    const fs::path chosen = root_ / "decks" / "Chosen.pdf";
    const fs::path keynoteDoc = root_ / "decks" / "Front.key";
    const fs::path powerPointDoc = root_ / "decks" / "Front.pptx";
    for (const auto& file : {chosen, keynoteDoc, powerPointDoc}) std::ofstream(file) << "x";
    runner_->answer = [&](const std::string& source) -> std::optional<std::string> {
        if (source == presentation::keynoteFrontDocumentScript()) return keynoteDoc.string();
        if (source == presentation::powerPointFrontDocumentScript()) return powerPointDoc.string();
        return std::nullopt;
    };
    struct Case {
        const char* what;
        std::optional<fs::path> chosen;
        std::set<std::string> running;
        std::optional<std::string> frontmost;
        std::optional<fs::path> expected;
        // How many scripts the lookup may run: none when the chosen file exists or no application
        // is running, otherwise exactly one.
        std::size_t scripts;
    };
    const std::vector<Case> cases{
        {"a chosen file wins over Keynote in front", chosen, {keynote}, keynote, chosen, 0},
        {"chosen file deleted: Keynote's document", root_ / "decks" / "gone.pdf", {keynote}, std::nullopt, keynoteDoc, 1},
        {"both running, PowerPoint frontmost", std::nullopt, {keynote, powerPoint}, powerPoint, powerPointDoc, 1},
        {"both running, Keynote first otherwise", std::nullopt, {keynote, powerPoint}, "org.gnome.Nautilus", keynoteDoc, 1},
        {"nothing running: no application asked", std::nullopt, {}, keynote, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's choice, which would otherwise win over the applications.
        defaults_->remove("deckFilePath");
        if (c.chosen) choose(*c.chosen);
        workspace_->running = c.running;
        workspace_->frontmost = c.frontmost;
        // The runner is shared by all cases and its list keeps growing, so each case is judged by
        // the difference.
        auto before = runner_->sources().size();
        DeckChoice deck(services());
        EXPECT_EQ(deck.currentDeckURL(), c.expected);
        EXPECT_EQ(runner_->sources().size() - before, c.scripts);
    }

    // Answers that are no path of an existing file count as none.
    for (const std::string answer : {"", "Presentation1", "/nonexistent/deck.key", "missing value"}) {
        SCOPED_TRACE(answer);
        defaults_->remove("deckFilePath");
        workspace_->running = {keynote};
        runner_->answer = [answer](const std::string&) { return std::optional<std::string>(answer); };
        DeckChoice deck(services());
        EXPECT_EQ(deck.currentDeckURL(), std::nullopt);
    }
}

TEST_F(DeckChoiceTest, ChoiceIsRememberedAndCleared) {
    auto s = services();
    // Stands in for the file dialog and picks the PDF at once.
    s.pickFile = [this]() -> std::optional<fs::path> { return pdf_; };
    {
        // Each block destroys its deck before the next begins, so a later deck can learn of the
        // choice through the stored preference alone.
        DeckChoice deck(s);
        EXPECT_TRUE(deck.url().isEmpty());
        QSignalSpy changed(&deck, &DeckChoice::urlChanged);
        deck.choose();
        // The choice arrives through the event loop, after choose() has returned; wait() runs that
        // loop for up to five seconds.
        ASSERT_TRUE(changed.wait(5000));
        EXPECT_EQ(deck.url(), QUrl::fromLocalFile(QString::fromStdString(pdf_.string())));
        EXPECT_EQ(defaults_->string("deckFilePath"), pdf_.string());
    }
    {
        // At the next start the remembered file is the choice again.
        DeckChoice deck(s);
        EXPECT_EQ(deck.url(), QUrl::fromLocalFile(QString::fromStdString(pdf_.string())));
        QSignalSpy changed(&deck, &DeckChoice::urlChanged);
        deck.clear();
        // Unlike choose(), clear() emits before it returns, so no waiting is needed here.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(deck.url().isEmpty());
        EXPECT_EQ(defaults_->string("deckFilePath"), std::nullopt);
    }
    {
        // A cancelled dialog changes nothing; a stale path stays stored but is not the choice.
        choose(root_ / "decks" / "gone.pdf");
        s.pickFile = [] { return std::optional<fs::path>(); };
        DeckChoice deck(s);
        EXPECT_TRUE(deck.url().isEmpty());
        QSignalSpy changed(&deck, &DeckChoice::urlChanged);
        deck.choose();
        // With no signal to wait for, two passes over the event queue give a queued handler, and
        // one it may queue in turn, the chance to run before the count is checked.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(defaults_->string("deckFilePath"), (root_ / "decks" / "gone.pdf").string());
    }
}

TEST_F(DeckChoiceTest, KeynoteDeckExportedThroughTheApplication) {
    const fs::path deckFile = root_ / "decks" / "Say \"hi\" \\ there.key";
    std::ofstream(deckFile) << "keynote";
    choose(deckFile);
    std::vector<std::string> outs;
    runner_->answer = [&](const std::string& source) -> std::optional<std::string> {
        auto out = exportedPath(source);
        if (!out) return std::nullopt;
        outs.push_back(*out);
        // copy_file throws when the target exists, so this also requires that each export gets a
        // path where nothing lies yet.
        fs::copy_file(pdf_, *out);
        return "ok";
    };
    DeckChoice deck(services());
    auto messages = collect(deck, &DeckChoice::sendDeck);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], TetherMessage(message::DeckBegin{deckFile.filename().string(), 3}));
    ASSERT_EQ(runner_->sources().size(), 1u);
    EXPECT_EQ(runner_->sources()[0],
              presentation::keynoteExportScript(deckFile.string(), outs.at(0)));
    // Spelled out by hand, because the comparison above builds both sides with the same function
    // and would pass even with wrong escaping. In the script each quote becomes `\"` and the
    // backslash `\\`.
    EXPECT_NE(runner_->sources()[0].find("set srcPath to \"" + (root_ / "decks").string() + "/Say \\\"hi\\\" \\\\ there.key\""),
              std::string::npos);
    // The export file lived in the temporary folder for that export only.
    EXPECT_EQ(fs::path(outs[0]).parent_path(), root_ / "tmp");
    EXPECT_TRUE(fs::path(outs[0]).filename().string().starts_with("deck-"));
    EXPECT_FALSE(fs::exists(outs[0]));

    // The PDF for the audience: exported once, then served from the cache while unchanged.
    std::optional<fs::path> handed;
    std::string name;
    auto ask = [&] {
        deck.deckPDF([&](std::optional<fs::path> file, std::string n) {
            handed = std::move(file);
            name = std::move(n);
        });
        deck.queue().sync([] {});
    };
    ask();
    EXPECT_EQ(handed, deck.cacheFolder(deckFile) / "deck.pdf");
    // The name handed over is the file name without its extension, while DeckBegin above carries
    // it in full.
    EXPECT_EQ(name, "Say \"hi\" \\ there");
    // The second export: the one made for the thumbnails was deleted, so it could not serve here.
    EXPECT_EQ(runner_->sources().size(), 2u);
    ask();
    EXPECT_EQ(runner_->sources().size(), 2u);
    EXPECT_EQ(handed, deck.cacheFolder(deckFile) / "deck.pdf");

    // With the application's container, the export goes there.
    const fs::path container = root_ / "home" / "Library" / "Containers" / keynote / "Data" / "Library" / "Caches";
    fs::create_directories(container);
    // Without this the cached deck.pdf would be handed over and no export would show where it
    // goes.
    fs::remove_all(deck.cacheFolder(deckFile));
    ask();
    EXPECT_EQ(fs::path(outs.back()).parent_path(), container);

    // A failed export hands nothing, with the deck's name.
    fs::remove_all(deck.cacheFolder(deckFile));
    // An answer does arrive this time, but it is not "ok" and no file is written; the request must
    // not pass that off as an export.
    runner_->answer = [](const std::string&) { return std::optional<std::string>("fail"); };
    ask();
    EXPECT_EQ(handed, std::nullopt);
    EXPECT_EQ(name, "Say \"hi\" \\ there");
}

TEST_F(DeckChoiceTest, PDFDeckIsHandedAsItIs) {
    DeckChoice deck(services());
    // Starting values that no request here produces, so a handler that never ran is told from one
    // that handed nothing.
    std::optional<fs::path> handed = fs::path("unset");
    std::string name = "unset";
    auto ask = [&] {
        deck.deckPDF([&](std::optional<fs::path> file, std::string n) {
            handed = std::move(file);
            name = std::move(n);
        });
        deck.queue().sync([] {});
    };
    ask();
    EXPECT_EQ(handed, std::nullopt);
    EXPECT_EQ(name, "");
    // Stored after the deck was made: the choice is looked up at each request, not just once at
    // construction.
    choose(pdf_);
    ask();
    // The original file itself, not a copy from the cache, and no script is run for it.
    EXPECT_EQ(handed, pdf_);
    EXPECT_EQ(name, "Talk");
    EXPECT_TRUE(runner_->sources().empty());
}

TEST_F(DeckChoiceTest, StartingTheShow) {
    // Compared in full with what the phone receives, so a change of wording must be made here as
    // well.
    const std::string noDeck =
        "Escolha a apresentação no Mac: clique no BrindleCue na barra de menus e em “Escolher apresentação…”.";
    const std::string failed = "Não consegui iniciar a apresentação no Mac. Abra o arquivo e toque em Iniciar de novo.";
    {
        DeckChoice deck(services());
        EXPECT_EQ(collect(deck, &DeckChoice::startPresentation), std::vector<TetherMessage>{message::Notice{noDeck}});
    }
    // "Old.PPT" shows that the type is recognised whatever the case of its extension.
    for (const char* name : {"Deck.key", "Deck.pptx", "Old.PPT"}) {
        SCOPED_TRACE(name);
        const fs::path file = root_ / "decks" / name;
        std::ofstream(file) << "x";
        choose(file);
        DeckChoice deck(services());
        // Without an answer the phone gets the failure notice. With one, whatever its text, the
        // show counts as started and nothing is sent, so silence means success.
        runner_->answer = nullptr;
        EXPECT_EQ(collect(deck, &DeckChoice::startPresentation), std::vector<TetherMessage>{message::Notice{failed}});
        runner_->answer = [](const std::string&) { return std::optional<std::string>("anything"); };
        EXPECT_TRUE(collect(deck, &DeckChoice::startPresentation).empty());
        const auto script = runner_->sources().back();
        EXPECT_EQ(script, std::string(name) == "Deck.key" ? presentation::keynoteStartScript(file.string())
                                                          : presentation::powerPointStartScript(file.string()));
    }
    // These decks are started by script alone: no viewer is opened and no key is pressed.
    EXPECT_TRUE(keys_.empty());
    EXPECT_TRUE(workspace_->opened().empty());
}

TEST_F(DeckChoiceTest, PDFShowOpensTheViewerThenPressesTheKey) {
    choose(pdf_);
    {
        // The viewer never comes forward: 30 checks 0.2 s apart, 0.8 s more, then the key anyway.
        DeckChoice deck(services());
        EXPECT_TRUE(collect(deck, &DeckChoice::startPresentation).empty());
        EXPECT_EQ(workspace_->opened(), (std::vector<std::pair<fs::path, std::string>>{{pdf_, "com.apple.Preview"}}));
        EXPECT_EQ(workspace_->frontmostReads(), 30);
        // 30 pauses of 200 ms make 6 s, and the last 800 ms bring the wait to 6.8 s before the key
        // goes out.
        std::vector<std::chrono::milliseconds> expected(30, 200ms);
        expected.push_back(800ms);
        EXPECT_EQ(sleeps_, expected);
        EXPECT_EQ(keys_, (std::vector<std::pair<int, std::uint64_t>>{{3, 0x120000}}));
        EXPECT_TRUE(runner_->sources().empty());
    }
    {
        // The viewer in front at the third check: the waiting stops there.
        sleeps_.clear();
        keys_.clear();
        workspace_->onFrontmostRead = [this] {
            // The workspace still counts the 30 reads of the block above, so read 33 is the third
            // check of this show.
            if (workspace_->frontmostReads() == 33) workspace_->frontmost = "com.apple.Preview";
        };
        DeckChoice deck(services());
        EXPECT_TRUE(collect(deck, &DeckChoice::startPresentation).empty());
        EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{200ms, 200ms, 200ms, 800ms}));
        EXPECT_EQ(keys_.size(), 1u);
        // The key went out right after the third check, with no further look at the front
        // application.
        EXPECT_EQ(keyAfterReads_, 33);
    }
}

TEST_F(DeckChoiceTest, AFolderDeckWithATrailingSlashGoesTheWayOfItsKind) {
    // A Keynote package is a folder; Keynote names it with a trailing "/".
    const fs::path package = root_ / "decks" / "Aula.key";
    fs::create_directories(package);
    std::ofstream(package / "Index.zip") << "keynote";
    // With the slash kept, std::filesystem sees an empty file name and no extension, so both the
    // deck's kind and its shown name would be lost.
    const std::string answered = package.string() + "/";
    // Three kinds of script arrive here: the question for the front document, the export and the
    // start. The last falls through to a plain "ok".
    runner_->answer = [&](const std::string& source) -> std::optional<std::string> {
        if (source == presentation::keynoteFrontDocumentScript()) return answered;
        if (auto out = exportedPath(source)) {
            fs::copy_file(pdf_, *out);
            return "ok";
        }
        return "ok";  // the start script
    };
    struct Case {
        const char* what;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases{{"Keynote's front document", std::nullopt}, {"the remembered choice", answered}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defaults_->remove("deckFilePath");
        if (c.chosen) defaults_->setString("deckFilePath", *c.chosen);
        workspace_->running = {keynote};
        // Both cases use the same package and so the same cache folder; without this the second
        // would find the first one's pages and export nothing.
        fs::remove_all(root_ / "cache");
        DeckChoice deck(services());
        if (c.chosen) {
            EXPECT_EQ(deck.url(), QUrl::fromLocalFile(QString::fromStdString(package.string())));
        }
        EXPECT_EQ(deck.currentDeckURL(), package);

        // Thumbnails: exported through Keynote and named after the package.
        auto messages = collect(deck, &DeckChoice::sendDeck);
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0], TetherMessage(message::DeckBegin{"Aula.key", 3}));
        // Kept in a local so that both reverse iterators below belong to one vector.
        auto sources = runner_->sources();
        // Searched from the end to find this case's export, since the list still holds the scripts
        // of the case before.
        auto exportScript = std::find_if(sources.rbegin(), sources.rend(),
                                         [](const std::string& s) { return exportedPath(s).has_value(); });
        ASSERT_NE(exportScript, sources.rend());
        // The output path differs from export to export, so it is taken from the script itself;
        // what is really checked is the source path, without its slash.
        EXPECT_EQ(*exportScript, presentation::keynoteExportScript(package.string(), *exportedPath(*exportScript)));

        // The PDF for the audience carries the deck's name.
        std::optional<fs::path> handed;
        std::string name = "unset";
        deck.deckPDF([&](std::optional<fs::path> file, std::string n) {
            handed = std::move(file);
            name = std::move(n);
        });
        deck.queue().sync([] {});
        EXPECT_EQ(handed, deck.cacheFolder(package) / "deck.pdf");
        EXPECT_EQ(name, "Aula");

        // The show starts in Keynote: no viewer is opened and no key goes to whatever is in front.
        EXPECT_TRUE(collect(deck, &DeckChoice::startPresentation).empty());
        // A lost extension would show here: the deck would miss Keynote's start script, and the
        // last script would be another one.
        EXPECT_EQ(runner_->sources().back(), presentation::keynoteStartScript(package.string()));
        EXPECT_TRUE(workspace_->opened().empty());
        EXPECT_TRUE(keys_.empty());
    }
}
