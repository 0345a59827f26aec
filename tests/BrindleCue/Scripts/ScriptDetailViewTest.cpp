#include <gtest/gtest.h>

#include <QFont>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "BrindleCue/Scripts/ScriptDetailModel.hpp"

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


    // The stepper counts half-minutes; the toggle hides the slide. Both still follow the model
    // after the user moved them.
    auto* stepper = find(view, "minutesStepper");
    auto* toggle = find(view, "hiddenToggle");
    ASSERT_NE(stepper, nullptr);
    ASSERT_NE(toggle, nullptr);
    QMetaObject::invokeMethod(stepper, "increase");
    QMetaObject::invokeMethod(stepper, "valueModified");
    EXPECT_EQ(model.selectedMinutes(), 0.5);
    EXPECT_EQ(find(view, "timeLabel")->property("text").toString(), "Tempo previsto: 0.5 min");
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

}  // namespace
