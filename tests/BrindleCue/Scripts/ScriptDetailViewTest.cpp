#include <gtest/gtest.h>

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "BrindleCue/Scripts/ScriptDetailModel.hpp"

#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(BrindleCuePlugin)

using namespace brindlecue;
using tetherkit::Script;
using tetherkit::ScriptSlide;
using tetherkit::Uuid;

namespace {

// Any QML warning (a missing property, a failed binding) fails the test.
std::vector<std::string> qmlWarnings;
void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) qmlWarnings.push_back(message.toStdString());
}

// Searches the visual tree: list rows and popups are not QObject children of the view's root.
QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (auto* child : item->childItems())
        if (auto* found = findIn(child, name)) return found;
    return nullptr;
}

QQuickItem* find(QQuickView& view, const char* name) { return findIn(view.contentItem(), QString::fromLatin1(name)); }

void click(QQuickView& view, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

TEST(ScriptDetailView, LoadsOverTheModelAndDrivesIt) {
    qmlWarnings.clear();
    auto previous = qInstallMessageHandler(recordWarnings);
    ScriptSlide hostile;
    hostile.title = "<img src=x><b>bold</b>";
    hostile.minutes = 1.5;
    hostile.hidden = true;
    int changes = 0;
    ScriptDetailModel model(Script(Uuid::random(), "Talk", {hostile}, 0, false), [&](const Script&) { ++changes; });

    QQuickView view;
    view.setInitialProperties({{"model", QVariant::fromValue(&model)}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/BrindleCue/ScriptDetail.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.resize(800, 560);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // The slide row shows outside text as plain text, struck through with its hidden mark.
    auto* title = find(view, "slideTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QString::fromStdString(hostile.title));
    EXPECT_EQ(title->property("textFormat").toInt(), 0 /* Text.PlainText */);
    EXPECT_TRUE(title->property("font").value<QFont>().strikeOut());
    EXPECT_TRUE(find(view, "slideHiddenMark")->isVisible());
    EXPECT_EQ(find(view, "slideMinutes")->property("text").toString(), QString::fromUtf8("2\u2032"));
    EXPECT_TRUE(find(view, "noSlidePlaceholder")->isVisible());
    EXPECT_FALSE(find(view, "removeSlideButton")->isEnabled());

    click(view, find(view, "addSlideButton"));
    EXPECT_EQ(model.script().slides.size(), 2u);
    EXPECT_TRUE(model.hasSelectedSlide());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(find(view, "slideEditor")->isVisible());
    EXPECT_EQ(find(view, "timeLabel")->property("text").toString(), "Sem tempo previsto");
    EXPECT_TRUE(find(view, "removeSlideButton")->isEnabled());

    // Typing in the title field edits the selected slide, one report per keystroke.
    auto* titleField = find(view, "titleField");
    click(view, titleField);
    QTest::keyClick(&view, 'H');
    QTest::keyClick(&view, 'i');
    EXPECT_EQ(model.script().slides[1].title, "Hi");
    EXPECT_EQ(changes, 3);


    // The stepper counts half-minutes, stepped with its arrows by the pointer and by the keys;
    // it stops at 0. The toggle hides the slide. Both still follow the model after the user
    // moved them.
    auto* stepper = find(view, "minutesStepper");
    auto* toggle = find(view, "hiddenToggle");
    ASSERT_NE(stepper, nullptr);
    ASSERT_NE(toggle, nullptr);
    const auto indicator = [stepper](const char* which) {
        auto* button = stepper->property(which).value<QObject*>();
        return button ? button->property("indicator").value<QQuickItem*>() : nullptr;
    };
    click(view, indicator("up"));
    EXPECT_EQ(model.selectedMinutes(), 0.5);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(find(view, "timeLabel")->property("text").toString(), "Tempo previsto: 0.5 min");
    stepper->forceActiveFocus();
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(model.selectedMinutes(), 1.0);
    EXPECT_EQ(find(view, "timeLabel")->property("text").toString(), "Tempo previsto: 1.0 min");
    for (int i = 0; i < 3; ++i) click(view, indicator("down"));
    EXPECT_EQ(model.selectedMinutes(), 0.0);
    EXPECT_EQ(changes, 7) << "the third step down, at 0, changes nothing";
    EXPECT_EQ(find(view, "timeLabel")->property("text").toString(), "Sem tempo previsto");
    click(view, toggle);
    EXPECT_TRUE(model.script().slides[1].hidden);
    model.setSelectedMinutes(2);
    model.setSelectedHidden(false);
    EXPECT_EQ(stepper->property("value").toInt(), 4);
    EXPECT_FALSE(toggle->property("checked").toBool());

    click(view, find(view, "removeSlideButton"));
    EXPECT_EQ(model.script().slides.size(), 1u);
    EXPECT_FALSE(model.canRemove());

    click(view, find(view, "pasteButton"));
    EXPECT_TRUE(model.pasting());
    auto* add = find(view, "addPastedButton");
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled());  // nothing to add yet
    model.setPasteText("# One\nfirst\n\n# Two\nsecond");
    EXPECT_TRUE(add->isEnabled());
    click(view, add);
    EXPECT_FALSE(model.pasting());
    ASSERT_EQ(model.script().slides.size(), 3u);
    EXPECT_EQ(model.script().slides[2].title, "Two");
    EXPECT_EQ(model.slides()->rowCount(), 3);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(qmlWarnings.empty()) << qmlWarnings.front();
}

class ScriptDetailViewTest : public ::testing::Test {
protected:
    ScriptDetailViewTest() {
        qmlWarnings.clear();
        previous_ = qInstallMessageHandler(recordWarnings);
        for (const char* title : {"A", "B", "C"}) {
            ScriptSlide slide;
            slide.title = title;
            slides.push_back(slide);
        }
        model = std::make_unique<ScriptDetailModel>(Script(Uuid::random(), "Talk", slides, 0, false),
                                                    [this](const Script& s) { reported.push_back(s); });
        view.setInitialProperties({{"model", QVariant::fromValue(model.get())}});
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/BrindleCue/ScriptDetail.qml")));
        view.resize(800, 560);
        view.show();
    }
    ~ScriptDetailViewTest() override {
        qInstallMessageHandler(previous_);
        EXPECT_TRUE(qmlWarnings.empty()) << qmlWarnings.front();
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& slide : model->script().slides) out.push_back(slide.title);
        return out;
    }
    QPoint centreOf(const char* name) {
        auto* item = find(view, name);
        EXPECT_NE(item, nullptr) << name;
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
    }
    void typeText(const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(&view, *c);
    }
    /// Presses on `from`, moves in small steps as a hand would, and lets go over `to`.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&view, Qt::LeftButton, {}, from);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(&view, from + (to - from) * i / steps);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    }

    std::vector<ScriptSlide> slides;
    std::vector<Script> reported;
    std::unique_ptr<ScriptDetailModel> model;
    QQuickView view;

private:
    QtMessageHandler previous_ = nullptr;
};

// Dragging a row in the list moves its slide: dropped on a row below, it goes after that row;
// on a row above, before it. Each move is reported once, with the whole script.
TEST_F(ScriptDetailViewTest, DraggingARowReordersTheSlides) {
    ASSERT_EQ(view.status(), QQuickView::Ready);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    drag(centreOf("slideRow0"), centreOf("slideRow2"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "C", "A"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.back().slides.size(), 3u);

    drag(centreOf("slideRow2"), centreOf("slideRow0"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(reported.size(), 2u);

    // Let go on its own row: nothing moves, nothing is reported.
    const QPoint own = centreOf("slideRow1");
    drag(own, own + QPoint(0, 12));
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(reported.size(), 2u);

    // The rows show the new order.
    drag(centreOf("slideRow0"), centreOf("slideRow1"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(find(view, "slideRow0")->property("title").toString(), "B");
}

// "Adicionar" is the paste sheet's default action: Return adds the pasted text, while in the
// text editor Return still breaks the line.
TEST_F(ScriptDetailViewTest, ReturnInThePasteSheetAddsThePastedText) {
    ASSERT_EQ(view.status(), QQuickView::Ready);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    click(view, find(view, "pasteButton"));
    ASSERT_TRUE(model->pasting());

    // Nothing to add yet: Return changes nothing and the sheet stays.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(model->pasting());
    EXPECT_TRUE(reported.empty());

    // Typed in the editor, Return is a line break.
    auto* editor = find(view, "pasteEditor");
    ASSERT_NE(editor, nullptr);
    click(view, editor);
    typeText("# Um");
    QTest::keyClick(&view, Qt::Key_Return);
    typeText("texto");
    EXPECT_EQ(model->pasteText(), "# Um\ntexto");
    EXPECT_TRUE(model->pasting());

    // Elsewhere in the sheet (here after "Colar da área de transferência"), Return adds.
    QGuiApplication::clipboard()->setText(QStringLiteral("# Dois\nsegundo\n---\nterceiro"));
    click(view, find(view, "pasteFromClipboardButton"));
    EXPECT_EQ(model->pasteText(), "# Dois\nsegundo\n---\nterceiro");
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_FALSE(model->pasting());
    EXPECT_TRUE(model->pasteText().isEmpty());
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C", "Dois", ""}));
    ASSERT_EQ(reported.size(), 1u);

    // Enter on the keypad does the same.
    click(view, find(view, "pasteButton"));
    model->setPasteText("quarto");
    QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(model->pasting());
    EXPECT_EQ(titles().size(), 6u);
}

}  // namespace
