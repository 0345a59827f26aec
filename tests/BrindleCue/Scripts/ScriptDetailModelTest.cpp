/*
 * Exercises the script editor's model, first alone with a callback that collects reported scripts,
 * then wired to a script store over temporary folders. In the first group a test selects a slide
 * by its id text, edits through the model, and compares the resulting script, the list rows and
 * the number of reports. The count matters as much as the content, since a call that changes
 * nothing must report nothing. The store group sends a newer copy in through a merge and checks
 * that the open editor takes it over before its next edit is saved.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/ScriptDetailModel.hpp"
#include "BrindleCue/Scripts/ScriptsTestSupport.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::Script;
using tetherkit::ScriptSlide;
using tetherkit::Uuid;

namespace {

// The id is left to ScriptSlide's own default. The tests depend on those ids being distinct,
// because selection goes by id and not by title or row.
ScriptSlide slide(std::string title, double minutes = 0, bool hidden = false) {
    ScriptSlide s;
    s.title = std::move(title);
    s.minutes = minutes;
    s.hidden = hidden;
    return s;
}

std::vector<std::string> titles(const Script& script) {
    std::vector<std::string> out;
    for (const auto& s : script.slides) out.push_back(s.title);
    return out;
}

// The text form of the id is what setSelectedSlide takes and selectedSlide returns, so a selection
// can be compared directly with a slide in the script.
QString qid(const ScriptSlide& s) { return QString::fromStdString(s.id.text()); }

class Editor : public ::testing::Test {
protected:
    // The tester watches the list model during each edit and, in Fatal mode, aborts the run as
    // soon as the model's signals and its rows disagree.
    Editor()
        : model(Script(Uuid::random(), "Talk", {slide("A"), slide("B"), slide("C"), slide("D")}, 100, false),
                [this](const Script& s) { reported.push_back(s); }),
          tester(model.slides(), QAbstractItemModelTester::FailureReportingMode::Fatal) {}

    // Declaration order matters here: the model's callback writes to reported, and the tester
    // needs model.slides(), so each must be built after what it uses and destroyed before it.
    std::vector<Script> reported;
    ScriptDetailModel model;
    QAbstractItemModelTester tester;
};

TEST_F(Editor, OneKeystrokeReportsTheWholeScriptOnce) {
    model.setSelectedSlide(qid(model.script().slides[1]));
    EXPECT_TRUE(reported.empty());  // selecting is no change
    model.setSelectedText("x");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].slides.size(), 4u);
    EXPECT_EQ(reported[0].slides[1].text, "x");
    EXPECT_EQ(reported[0].name, "Talk");
    model.setName("Talk!");
    model.setSelectedTitle("B2");
    model.setSelectedHidden(true);
    model.setSelectedHidden(true);  // no change, nothing reported
    // Four reports: text, name, title and the first setSelectedHidden.
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_EQ(reported.back(), model.script());
    EXPECT_EQ(model.slides()->data(model.slides()->index(1), ScriptSlideListModel::titleRole).toString(), "B2");
    EXPECT_TRUE(model.slides()->data(model.slides()->index(1), ScriptSlideListModel::hiddenRole).toBool());
}

TEST_F(Editor, RemovingFollowsTheSelection) {
    model.removeSlide();  // nothing selected: nothing happens
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(model.canRemove());

    model.setSelectedSlide(qid(model.script().slides[2]));
    EXPECT_TRUE(model.hasSelectedSlide());
    model.removeSlide();
    EXPECT_EQ(titles(model.script()), (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_FALSE(model.hasSelectedSlide());
    EXPECT_FALSE(model.canRemove());
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(Editor, DeletingTheSelectedRowThroughTheListLeavesAStaleSelection) {
    model.setSelectedSlide(qid(model.script().slides[0]));
    // Both row numbers refer to the list before the deletion, so A and D go, and the two removals
    // make a single report.
    model.deleteSlides({0, 3});
    EXPECT_EQ(titles(model.script()), (std::vector<std::string>{"B", "C"}));
    EXPECT_FALSE(model.hasSelectedSlide());  // the placeholder shows
    EXPECT_TRUE(model.canRemove());          // and the minus button stays enabled
    EXPECT_EQ(reported.size(), 1u);
    // canRemove still holds although no slide matches the selection, so this call has to cope with
    // an id that is no longer in the script.
    model.removeSlide();  // removes nothing, clears the selection
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_FALSE(model.canRemove());
}

TEST_F(Editor, AddingSelectsTheNewEmptySlide) {
    QSignalSpy selection(&model, &ScriptDetailModel::selectionChanged);
    model.addSlide();
    ASSERT_EQ(model.script().slides.size(), 5u);
    EXPECT_EQ(model.selectedSlide(), qid(model.script().slides[4]));
    EXPECT_TRUE(model.hasSelectedSlide());
    EXPECT_EQ(model.selectedTitle(), "");
    EXPECT_EQ(model.selectedText(), "");
    EXPECT_EQ(model.timeLabel(), "Sem tempo previsto");
    // The new slide and its selection arrive as one signal, not as a clear followed by a set.
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(Editor, MinutesAreShownWithoutLocaleAndKeptWithinTheStepper) {
    model.setSelectedSlide(qid(model.script().slides[0]));
    struct Row {
        double set;
        double kept;
        const char* row;
        const char* label;
    };
    // The row text is whole minutes with ties going to the even number, so 1.5 and 2.5 both show 2
    // and 0.5 shows 0, while the label keeps one decimal with a point. Out-of-range values are
    // clamped, 61 to 60 and -1 to 0, and zero minutes leaves the row text empty.
    for (const Row& r : {Row{1.5, 1.5, "2\u2032", "Tempo previsto: 1.5 min"}, Row{2.5, 2.5, "2\u2032", "Tempo previsto: 2.5 min"},
                         Row{0.5, 0.5, "0\u2032", "Tempo previsto: 0.5 min"}, Row{61, 60, "60\u2032", "Tempo previsto: 60.0 min"},
                         Row{-1, 0, "", "Sem tempo previsto"}}) {
        model.setSelectedMinutes(r.set);
        EXPECT_EQ(model.selectedMinutes(), r.kept) << r.set;
        EXPECT_EQ(model.slides()->data(model.slides()->index(0), ScriptSlideListModel::minutesTextRole).toString(),
                  QString::fromUtf8(r.row))
            << r.set;
        EXPECT_EQ(model.timeLabel(), QString::fromUtf8(r.label)) << r.set;
    }
}

TEST_F(Editor, PastingAppendsSlidesAndAnEmptyResultChangesNothing) {
    model.setSelectedSlide(qid(model.script().slides[1]));
    model.openPaste();
    EXPECT_TRUE(model.pasting());
    model.setPasteText("   ");
    model.addPasted();  // spaces only: no slide, no change, but the sheet closes and clears
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(model.pasting());
    EXPECT_EQ(model.pasteText(), "");

    model.openPaste();
    model.setPasteText("kept for later");
    model.cancelPaste();
    EXPECT_FALSE(model.pasting());
    // Cancelling keeps the draft, whereas addPasted clears it even when it yields no slide.
    EXPECT_EQ(model.pasteText(), "kept for later");

    model.openPaste();
    QGuiApplication::clipboard()->setText("# One\nfirst\n---\n# Two\nsecond");
    model.pasteFromClipboard();
    EXPECT_EQ(model.pasteText(), "# One\nfirst\n---\n# Two\nsecond");
    QGuiApplication::clipboard()->clear();
    model.pasteFromClipboard();  // no text there: the sheet's text stays
    EXPECT_EQ(model.pasteText(), "# One\nfirst\n---\n# Two\nsecond");
    model.addPasted();
    // The "---" line separates the slides, and a leading "# " line becomes the title with the rest
    // as text.
    EXPECT_EQ(titles(model.script()), (std::vector<std::string>{"A", "B", "C", "D", "One", "Two"}));
    EXPECT_EQ(model.script().slides[5].text, "second");
    EXPECT_EQ(model.selectedSlide(), qid(model.script().slides[1]));  // selection unchanged
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(Editor, MovingSlidesAsTheListDragsThem) {
    struct Row {
        QList<int> from;
        // A gap in the list as it was before the move, not a final row. Moving {0} to 3 puts A
        // before D, giving B, C, A, D. Row 1 therefore stays put for both 1 and 2, the gaps on
        // either side of it.
        int to;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {{0}, 3, {"B", "C", "A", "D"}}, {{3}, 0, {"D", "A", "B", "C"}}, {{0, 2}, 4, {"B", "D", "A", "C"}},
        {{1, 3}, 0, {"B", "D", "A", "C"}}, {{1}, 1, {"A", "B", "C", "D"}}, {{1}, 2, {"A", "B", "C", "D"}},
        {{2}, 1, {"A", "C", "B", "D"}}};
    const Script original = model.script();
    for (const auto& row : rows) {
        // Each case starts again from A, B, C, D, and clearing the reports afterwards leaves just
        // those of the move itself.
        model.adoptStored(original);
        reported.clear();
        model.moveSlides(row.from, row.to);
        EXPECT_EQ(titles(model.script()), row.expected) << row.to;
        EXPECT_EQ(reported.size(), row.expected == titles(original) ? 0u : 1u);
        // Positions are counted from 1 and must follow the row, not travel with the moved slide.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(model.slides()->data(model.slides()->index(i), ScriptSlideListModel::positionRole).toInt(), i + 1);
    }
}

// The open editor never writes an older copy over edits merged in from a phone.
class EditorOverStore : public TemporaryRoot {
protected:
    TemporaryFolders folders{root};
    FakeScriptRunner runner;
    // The store's clock reads this through a lambda, so a test moves time on by changing it.
    double now = 1000;
};

TEST_F(EditorOverStore, AMergeWhileEditingIsAdoptedAndTheNextEditKeepsIt) {
    HostScripts store(folders, runner, [this] { return now; });
    int sent = 0;
    store.onLocalChange = [&](const tetherkit::Bytes&) { ++sent; };
    store.upsert(Script(Uuid::random(), "Talk", {slide("A"), slide("B")}, 0, false));
    const Uuid id = store.scripts()[0].id;
    // The caller owns the editor. Declared after the store, it is destroyed first. An unknown id
    // gives null.
    std::unique_ptr<ScriptDetailModel> editor(ScriptDetailModel::forStore(store, id));
    ASSERT_TRUE(editor);
    EXPECT_FALSE(ScriptDetailModel::forStore(store, Uuid::random()));
    editor->setSelectedSlide(QString::fromStdString(store.scripts()[0].slides[1].id.text()));
    editor->openPaste();
    editor->setPasteText("draft");
    // The upsert above may already have counted, so start from zero before the merge.
    sent = 0;

    // The phone edits slide A's text and adds a slide, later than our last save.
    Script fromPhone = store.scripts()[0];
    fromPhone.slides[0].text = "phone's words";
    fromPhone.slides.push_back(slide("From phone"));
    // Stamped 1005 against a clock at 1000, so the phone's copy is the newer one.
    fromPhone.setModified(now + 5);
    QSignalSpy changed(editor.get(), &ScriptDetailModel::scriptChanged);
    store.mergeRemote({fromPhone});

    // No event loop runs in between, so the editor has adopted the copy by the time mergeRemote
    // returns.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(titles(editor->script()), (std::vector<std::string>{"A", "B", "From phone"}));
    EXPECT_EQ(editor->script().slides[0].text, "phone's words");
    EXPECT_EQ(editor->selectedTitle(), "B");  // selection kept
    EXPECT_TRUE(editor->pasting());           // paste sheet untouched
    EXPECT_EQ(editor->pasteText(), "draft");
    EXPECT_EQ(sent, 0);  // adopting is no local change

    // The next keystroke stores the merged copy with the edit: nothing of the phone's is lost.
    now += 10;
    editor->setSelectedText("ours");
    const Script stored = *store.script(id);
    EXPECT_EQ(stored.slides[0].text, "phone's words");
    EXPECT_EQ(stored.slides[1].text, "ours");
    EXPECT_EQ(stored.slides.size(), 3u);
    EXPECT_EQ(stored.modified(), now);
    EXPECT_EQ(sent, 1);

    // A merge that removes the selected slide clears the selection.
    Script without = stored;
    without.slides.erase(without.slides.begin() + 1);
    without.setModified(now + 1);
    store.mergeRemote({without});
    // Unlike deleteSlides, which leaves the old id selected, adopting a copy without the slide
    // drops the selection itself.
    EXPECT_FALSE(editor->canRemove());
    EXPECT_FALSE(editor->hasSelectedSlide());
    EXPECT_EQ(titles(editor->script()), (std::vector<std::string>{"A", "From phone"}));
}

}  // namespace
