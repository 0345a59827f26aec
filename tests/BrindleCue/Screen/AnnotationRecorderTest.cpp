// Snapshots of annotated slides and their PDF: page order, the file's pages, size, title and
// name read back from the written file, names that never replace a file, and the notices.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QPdfDocument>

#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "AnnotationTestSupport.hpp"
#include "BrindleCue/Screen/AnnotationRecorder.hpp"

namespace brindlecue {
namespace {

namespace fs = std::filesystem;
namespace texts = annotationtexts;
using Page = AnnotationRecorder::Page;

// Calls the ordering, naming and file-placing functions directly, then drives whole recorders
// through a fixture. In the fixture a drawing is marked dirty, captured and exported; notices
// return through the replies, and the PDF is read back from disk. The recorder reads slide,
// colour, size and permission from the fake services through lambdas, so a test sets those fields
// before the step that should see them. The recorder works on its own thread, so a drain comes
// before results are collected.
Page page(std::int64_t id, std::optional<std::int64_t> slide) { return Page{id, slide, {}, 0, 0}; }

// Reduces pages to their ids, so one comparison checks both which pages were kept and their order.
std::vector<std::int64_t> ids(const std::vector<Page>& pages) {
    std::vector<std::int64_t> out;
    for (const auto& p : pages) out.push_back(p.id);
    return out;
}

TEST(AnnotationRecorderRules, OrderedPages) {
    struct Case {
        std::string name;
        std::vector<Page> pages;
        std::vector<std::int64_t> expected;
    };
    // In the fourth case slide 3 has pages 1 and 3, so page 1 is dropped. Page 4 has no slide,
    // which rules out sorting, and the rest stay in capture order: 2, 3, 4. The fifth case lacks
    // such a page, so slide 3 (page 3) comes before slide 4 (page 2).
    const std::vector<Case> cases = {
        {"sorted by slide when every page has one", {page(1, 5), page(2, 2), page(3, 9)}, {2, 1, 3}},
        {"capture order when one has none", {page(1, 5), page(2, std::nullopt), page(3, 2)}, {1, 2, 3}},
        {"a slide keeps its latest snapshot", {page(1, 3), page(2, 3)}, {2}},
        {"the latest snapshot at its own place", {page(1, 3), page(2, 4), page(3, 3), page(4, std::nullopt)}, {2, 3, 4}},
        {"latest kept, then sorted", {page(1, 3), page(2, 4), page(3, 3)}, {3, 2}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(AnnotationRecorder::orderedPages(c.pages)), c.expected) << c.name;
}

// Each slash or colon becomes one hyphen and the spaces around it stay, so "Ação: 1/2" gives
// "Ação- 1-2".
TEST(AnnotationRecorderRules, BaseNameReplacesSlashesAndColons) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"Aula 3", "Aula 3 – anotações 2026-12-17 08.30"},
        {"a/b:c", "a-b-c – anotações 2026-12-17 08.30"},
        {"Ação: 1/2", "Ação- 1-2 – anotações 2026-12-17 08.30"},
    };
    for (const auto& [deck, expected] : cases)
        EXPECT_EQ(AnnotationRecorder::baseName(deck, QStringLiteral("2026-12-17 08.30")), expected) << deck.toStdString();
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// which fails the comparisons below.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AnnotationRecorderRules, PlacingNeverReplacesAFile) {
    annotationtest::TempFolder folder;
    const QString base = QStringLiteral("Deck – anotações 2026-12-17 08.30");
    const fs::path first = AnnotationRecorder::placeFile(folder.path(), base, "one");
    EXPECT_EQ(first.filename().string(), base.toStdString() + ".pdf");
    // A file made by someone else under the next name: it stays, the PDF takes the number after.
    std::ofstream(folder.path() / (base.toStdString() + " (2).pdf")) << "theirs";
    // The plain name and "(2)" are both taken by now, so the search for a free number has to go on
    // to 3.
    const fs::path third = AnnotationRecorder::placeFile(folder.path(), base, "three");
    EXPECT_EQ(third.filename().string(), base.toStdString() + " (3).pdf");
    EXPECT_EQ(readAll(first), "one");
    EXPECT_EQ(readAll(folder.path() / (base.toStdString() + " (2).pdf")), "theirs");
    EXPECT_EQ(readAll(third), "three");
    // No temporary file is left behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        // A leading dot is taken as the mark of a temporary file; the total below also catches
        // leftovers with other names.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 3);
    // A missing folder is an error here: placing a file does not create its parent.
    EXPECT_THROW(AnnotationRecorder::placeFile(folder.path() / "missing", base, "x"), std::runtime_error);
}

int openDescriptors() {
    int count = 0;
    // The iterator's own descriptor is counted too. It is there in both the earlier and the later
    // count, so comparing the two still works.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(AnnotationRecorderRules, AFailedFlushLeavesNoFileAndNoOpenDescriptor) {
    annotationtest::TempFolder folder;
    const int before = openDescriptors();
    // Stands in for the flush call. It sets errno as a system call would, because the expected
    // exception text is built from that code.
    const auto failingSync = [](int) {
        errno = EIO;
        return -1;
    };
    try {
        AnnotationRecorder::placeFile(folder.path(), QStringLiteral("Deck"), "pdf", failingSync);
        // Reached when no exception was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "a failed flush was reported as written";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::generic_category().message(EIO));
    }
    EXPECT_EQ(openDescriptors(), before);
    // Neither the final name nor a temporary one may remain after the failure.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// The recorder's options hold lambdas that point into services, so services must outlive the
// recorder. TearDown destroys the recorder first, while all the other members still exist.
struct RecorderFixture : ::testing::Test {
    annotationtest::TempFolder folder;
    annotationtest::FakeRecorderServices services;
    annotationtest::Replies replies;
    std::unique_ptr<AnnotationRecorder> recorder;

    void SetUp() override {
        // This folder does not exist yet; the recorder has to create it on the first export.
        services.documents = folder.path() / "Documents";
        recorder = std::make_unique<AnnotationRecorder>(services.options());
    }
    void TearDown() override { recorder.reset(); }

    // A drawing on the current slide that is then snapshotted.
    void drawAndCapture(std::int64_t slide) {
        // Set before the canvas is marked dirty, since that is when the recorder looks up the
        // slide.
        services.slide = slide;
        recorder->markDirty(true, 1);
        recorder->drain();  // the slide number is looked up first, as the presenter draws
        recorder->capture();
        // Ends this drawing, so the next call starts from a clean canvas.
        recorder->markDirty(false, 1);
    }
    // Draining first makes sure the reply has arrived. Taking the notices also empties the list,
    // so a second export in the same test sees just its own.
    std::vector<std::string> exportNow(bool quiet = false) {
        recorder->requestExport(quiet, replies.function());
        recorder->drain();
        return replies.take();
    }
    std::vector<fs::path> writtenFiles() {
        std::vector<fs::path> out;
        // Before a successful export the folder may be missing, and iterating over it would throw.
        if (!fs::exists(folder.path() / "Documents" / "BrindleCue")) return out;
        for (const auto& e : fs::directory_iterator(folder.path() / "Documents" / "BrindleCue")) out.push_back(e.path());
        // Directory order is unspecified; sorting makes the result repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The value of one "Name:   value" line of pdfinfo's output.
std::string infoField(const std::string& output, const std::string& name) {
    // The added newline lets a field on the very first line match, while names in the middle of a
    // line do not.
    const std::string out = "\n" + output;
    const auto at = out.find("\n" + name + ":");
    if (at == std::string::npos) return "<missing>";
    // Skips the newline, the name and the colon: for "Pages" that is 5 + 2 characters past the
    // match.
    auto start = at + name.size() + 2;
    // If the last line has no newline this is npos, and substr then takes everything up to the
    // end.
    const auto end = out.find('\n', start);
    while (start < end && out[start] == ' ') ++start;
    return out.substr(start, end - start);
}

std::string savedNotice(const std::string& file) {
    return QString::fromUtf8(texts::savedFormat.data()).arg(QString::fromStdString(file)).toStdString();
}

// Captures slides 5, 2 and 9 in that order, each in its own colour, so the colour of a PDF page
// tells which slide it came from.
TEST_F(RecorderFixture, ExportWritesOnePagePerSlideInSlideOrder) {
    services.deck = fs::path("/talks/Aula: 3.pdf");
    services.colour[2] = 250;  // red
    drawAndCapture(5);
    services.colour[2] = 10;
    services.colour[1] = 240;  // green
    drawAndCapture(2);
    services.colour[1] = 10;
    services.colour[0] = 240;  // blue
    drawAndCapture(9);
    EXPECT_EQ(recorder->pages().size(), 3u);

    // The folder and the extension are dropped from the deck's path, and the colon becomes a
    // hyphen. The same text serves as file name and as PDF title.
    const std::string base = "Aula- 3 – anotações 2026-12-17 08.30";
    EXPECT_EQ(exportNow(), (std::vector<std::string>{savedNotice(base + ".pdf")}));
    const auto files = writtenFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(services.revealed, files);
    // A successful export uses up the stored pages.
    EXPECT_TRUE(recorder->pages().empty());

    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(QString::fromStdString(files[0].string())), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 3);
    EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Title).toString().toStdString(), base);
    EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Creator).toString(), QStringLiteral("BrindleCue"));
    // Slides 2, 5, 9: green, red, blue; 2560 × 1440 pixels at two per point.
    const std::array<QColor, 3> expected = {QColor(10, 240, 200), QColor(250, 40, 200), QColor(10, 10, 240)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pdf.pagePointSize(i), QSizeF(1280, 720)) << i;
        // A small rendering is enough for a flat colour; the tolerance of 12 leaves room for JPEG
        // loss.
        const QImage rendered = pdf.render(i, QSize(128, 72));
        const QColor c = rendered.pixelColor(64, 36);
        EXPECT_NEAR(c.red(), expected[i].red(), 12) << i;
        EXPECT_NEAR(c.green(), expected[i].green(), 12) << i;
        EXPECT_NEAR(c.blue(), expected[i].blue(), 12) << i;
    }

    // Read by an independent reader too.
    if (FILE* info = ::popen(("pdfinfo '" + files[0].string() + "' 2>&1").c_str(), "r")) {
        std::string out;
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), info)) out += buffer.data();
        const int status = ::pclose(info);
        // The shell reports a missing pdfinfo as a non-zero status, so the tool has to be
        // installed for this test to pass. Its error output was merged into the text shown on
        // failure.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_EQ(infoField(out, "Pages"), "3");
        EXPECT_EQ(infoField(out, "Page size"), "1280 x 720 pts");
        EXPECT_EQ(infoField(out, "Creator"), "BrindleCue");
        EXPECT_EQ(infoField(out, "Title"), base);
    }
}

// The fake date never changes, so all three exports ask for the same name and the number alone
// tells them apart.
TEST_F(RecorderFixture, ExportsWithinOneMinuteAreNumbered) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        drawAndCapture(0);
        const auto notices = exportNow();
        ASSERT_EQ(notices.size(), 1u);
        names.push_back(notices[0]);
    }
    // With no deck set, the name starts with "Apresentação".
    const std::string base = "Apresentação – anotações 2026-12-17 08.30";
    EXPECT_EQ(names, (std::vector<std::string>{savedNotice(base + ".pdf"), savedNotice(base + " (2).pdf"),
                                               savedNotice(base + " (3).pdf")}));
    EXPECT_EQ(writtenFiles().size(), 3u);
}

// The two snapshots differ in size so the page shows which was kept: 800 × 600 pixels give 400 ×
// 300 points, while the earlier one would give 200 × 150.
TEST_F(RecorderFixture, ASlideDrawnTwiceKeepsItsLaterSnapshot) {
    services.width = 400;
    services.height = 300;
    drawAndCapture(3);
    services.width = 800;
    services.height = 600;
    drawAndCapture(3);
    exportNow();
    const auto files = writtenFiles();
    ASSERT_EQ(files.size(), 1u);
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(QString::fromStdString(files[0].string())), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 1);
    EXPECT_EQ(pdf.pagePointSize(0), QSizeF(400, 300));
}

TEST_F(RecorderFixture, NoticesWithoutPages) {
    EXPECT_EQ(exportNow(false), (std::vector<std::string>{std::string(texts::nothingDrawn)}));
    // A quiet export leaves out the notice that nothing was drawn, but the checks below show that
    // it still reports a missing permission.
    EXPECT_TRUE(exportNow(true).empty());
    services.canCapture = false;
    EXPECT_EQ(exportNow(true), (std::vector<std::string>{std::string(texts::permissionMissing)}));
    // A snapshot missed for the permission is remembered after the permission comes back.
    recorder->markDirty(true, 1);
    recorder->capture();
    // Without the permission the snapshot service is not even called.
    EXPECT_EQ(services.snapshots, 0);
    services.canCapture = true;
    EXPECT_EQ(exportNow(true), (std::vector<std::string>{std::string(texts::permissionMissing)}));
    // Two exports in a row: the second finds no pages.
    drawAndCapture(0);
    EXPECT_EQ(exportNow().size(), 1u);
    EXPECT_EQ(exportNow(false), (std::vector<std::string>{std::string(texts::nothingDrawn)}));
    EXPECT_TRUE(services.revealed.size() == 1);
}

TEST_F(RecorderFixture, AFailedWriteSaysSoAndKeepsThePages) {
    // Documents is a plain file: the folder cannot be made.
    std::ofstream(services.documents) << "not a folder";
    drawAndCapture(4);
    const auto notices = exportNow();
    ASSERT_EQ(notices.size(), 1u);
    // Filling the placeholder with nothing leaves the fixed text, which the notice must start
    // with. The size check below then requires a reason after it.
    const std::string prefix = QString::fromUtf8(texts::failedFormat.data()).arg(QString()).toStdString();
    EXPECT_EQ(notices[0].rfind(prefix, 0), 0u) << notices[0];
    EXPECT_GT(notices[0].size(), prefix.size());
    // A failed export must not lose the drawing, so its page stays for the next attempt.
    EXPECT_EQ(recorder->pages().size(), 1u);
    EXPECT_TRUE(services.revealed.empty());
    // Once the folder can be made, the kept page is exported.
    fs::remove(services.documents);
    const auto retry = exportNow();
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0], savedNotice("Apresentação – anotações 2026-12-17 08.30.pdf"));
}

TEST_F(RecorderFixture, ACanvasStillDrawnOpensANewPageAfterASnapshot) {
    services.slide = 7;
    recorder->markDirty(true, 1);
    recorder->markDirty(true, 1);  // still the same dirty period
    recorder->drain();
    recorder->capture();
    recorder->capture();  // clean: nothing more
    services.slide = 8;
    recorder->markDirty(true, 1);  // the drawing stayed; the next command makes a new page
    recorder->drain();
    recorder->capture();
    const auto pages = recorder->pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].id, 1);
    EXPECT_EQ(pages[0].slide, 7);
    // Id 2 shows that neither the repeated dirty mark nor the capture of a clean canvas used up an
    // id.
    EXPECT_EQ(pages[1].id, 2);
    EXPECT_EQ(pages[1].slide, 8);
    EXPECT_EQ(pages[1].width, 2560);
}

TEST_F(RecorderFixture, StoredPagesAreBounded) {
    // Replaces the fixture's recorder with one that has a small limit but uses the same fake
    // services.
    AnnotationRecorder::Options options = services.options();
    options.maxPages = 2;
    recorder = std::make_unique<AnnotationRecorder>(options);
    for (int i = 0; i < 3; ++i) drawAndCapture(0);
    EXPECT_EQ(recorder->pages().size(), 2u);
    // All three snapshots were taken, so the limit applies to what is stored and not to what is
    // captured.
    EXPECT_EQ(services.snapshots, 3);
}

}  // namespace
}  // namespace brindlecue
