// The settings window offscreen: every page reached through the sidebar with its texts and its
// models, the window's life (one window, reopened on the page it closed on), and the scripts
// pages over a real store.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <filesystem>

#include "BrindleCue/Scripts/ScriptDetailModel.hpp"
#include "BrindleCue/Settings/SidebarModel.hpp"
#include "SettingsHarness.hpp"
#include "TetherKit/Support/Files.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::Script;
using tetherkit::Uuid;

namespace {

class SettingsWindowTest : public SettingsHarness {
protected:
    Script storeScript(const std::string& name, std::size_t slides = 0) {
        std::vector<tetherkit::ScriptSlide> list(slides);
        Script script(Uuid::random(), name, list, 0, false);
        scripts->upsert(script);
        return *scripts->script(script.id);
    }
    std::string detail() const { return settingsWindow->model()->detail().toStdString(); }
    std::vector<std::string> highlighted() const {
        std::vector<std::string> out;
        for (auto* row : items("sidebarRow"))
            if (row->property("selected").toBool()) out.push_back(row->property("title").toString().toStdString());
        return out;
    }
};

TEST_F(SettingsWindowTest, FirstOpeningShowsTheHomePaneWithInicioHighlighted) {
    open();
    auto* window = settingsWindow->window();
    EXPECT_EQ(window->title(), "Pocket Steer");
    EXPECT_EQ(window->size(), QSize(1040, 680));
    EXPECT_EQ(window->minimumSize(), QSize(860, 540));
    EXPECT_EQ(detail(), "home");
    EXPECT_NE(item("presenterHomePane"), nullptr);
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Início"});
    const auto shown = texts();
    for (const char* text : {"Início", "Roteiros", "iPhones", "Sobre", "BRINDLECUE", "Mac de Ana",
                             "Aguardando o iPhone", "Pronto para apresentar?", "Recursos ao vivo"})
        EXPECT_TRUE(contains(shown, text)) << text;
    EXPECT_FALSE(contains(shown, "Apresentações")) << "no script, no heading";
}

TEST_F(SettingsWindowTest, EachSidebarRowShowsItsPage) {
    open();
    struct Case {
        std::string row, detail, item;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {"Roteiros", "scripts", "scriptsPane",
         {"Roteiros", "Os roteiros aparecem automaticamente no iPhone, na tela de Apresentação → Roteiro.",
          "Novo roteiro", "Importar do Keynote", "Título e notas de cada slide"}},
        {"iPhones", "devices", "devicesPane", {"iPhones pareados", "Nenhum iPhone pareado ainda."}},
        {"Sobre", "about", "aboutPane",
         {"Sobre", "Pocket Steer",
          "Passe os slides pelo iPhone, com miniaturas, notas, caneta, laser e cronômetro. Tudo acontece na sua "
          "rede local; nenhum dado sai do seu computador.",
          "Apple, Mac, macOS, Keynote e iPhone são marcas da Apple Inc. PowerPoint é marca da Microsoft "
          "Corporation. Este app é independente e não é afiliado à Apple nem à Microsoft."}},
        {"Início", "home", "presenterHomePane", {"Pronto para apresentar?", "Roteiros", "Recursos ao vivo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        press(sidebarRow(c.row));
        settle();
        EXPECT_EQ(detail(), c.detail);
        EXPECT_NE(item(c.item.c_str()), nullptr);
        EXPECT_EQ(highlighted(), std::vector<std::string>{c.row});
        const auto shown = texts();
        for (const auto& text : c.texts) EXPECT_TRUE(contains(shown, text)) << text;
    }
    // The about page's version comes from the application (the test program sets the
    // application's own).
    ASSERT_FALSE(QCoreApplication::applicationVersion().isEmpty());
    press(sidebarRow("Sobre"));
    settle();
    EXPECT_EQ(item("version")->property("text").toString(), QStringLiteral(BRINDLECUE_VERSION));
}

TEST_F(SettingsWindowTest, OneWindowThatReopensOnThePageItClosedOn) {
    open();
    auto* first = settingsWindow->window();
    QSignalSpy created(settingsWindow.get(), &SettingsWindowController::windowCreated);
    first->resize(900, 600);
    settingsWindow->open();
    EXPECT_EQ(settingsWindow->window(), first) << "no second window";
    EXPECT_EQ(first->size(), QSize(900, 600));
    EXPECT_EQ(created.count(), 0);

    // Opening with a page switches it, also while the window exists.
    settingsWindow->open(SettingsPage::devices());
    settle();
    EXPECT_EQ(detail(), "devices");

    QPointer<QQuickView> closed(first);
    first->close();
    ASSERT_TRUE(processUntil([&] { return closed.isNull(); })) << "the closed window is freed";
    EXPECT_EQ(settingsWindow->window(), nullptr);

    open();
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(settingsWindow->window()->size(), QSize(1040, 680));
    EXPECT_EQ(detail(), "devices") << "the page current at closing";
    EXPECT_EQ(highlighted(), std::vector<std::string>{"iPhones"});
}

TEST_F(SettingsWindowTest, InternetShowsTheHomePaneWithNoRowHighlighted) {
    open(SettingsPage::internet());
    EXPECT_EQ(detail(), "home");
    EXPECT_NE(item("presenterHomePane"), nullptr);
    EXPECT_TRUE(highlighted().empty());
}

TEST_F(SettingsWindowTest, ScriptRowsFollowTheStoreAndOpenTheEditor) {
    open();
    const auto aula = storeScript("Aula <b>1</b>", 3);
    const auto unnamed = storeScript("");
    settle();
    auto shown = texts();
    EXPECT_TRUE(contains(shown, "Apresentações"));
    ASSERT_NE(sidebarRow("Aula <b>1</b>"), nullptr) << "names are shown as they are";
    ASSERT_NE(sidebarRow("Sem nome"), nullptr);
    for (auto* title : items("sidebarTitle")) EXPECT_EQ(title->property("textFormat").toInt(), Qt::PlainText);

    press(sidebarRow("Aula <b>1</b>"));
    settle();
    EXPECT_EQ(detail(), "script");
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Aula <b>1</b>"});
    auto* editor = settingsWindow->model()->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->script().id, aula.id);
    ASSERT_NE(item("scriptDetail"), nullptr);
    EXPECT_EQ(item("nameField")->property("text").toString(), "Aula <b>1</b>");

    // An edit in the editor reaches the store and the sidebar.
    editor->setName("Aula 2");
    settle();
    EXPECT_EQ(scripts->script(aula.id)->name, "Aula 2");
    EXPECT_NE(sidebarRow("Aula 2"), nullptr);

    // Another script: a fresh editor.
    press(sidebarRow("Sem nome"));
    settle();
    ASSERT_NE(settingsWindow->model()->editor(), nullptr);
    EXPECT_EQ(settingsWindow->model()->editor()->script().id, unnamed.id);

    // Back to the scripts page: "Roteiros" is highlighted, no script row.
    press(item("backToScripts"));
    settle();
    EXPECT_EQ(detail(), "scripts");
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Roteiros"});
}

TEST_F(SettingsWindowTest, ScriptsPageTilesNewScriptAndDelete) {
    const auto first = storeScript("Primeiro", 2);
    open(SettingsPage::scripts());
    auto tiles = items("scriptTile");
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0]->property("title").toString(), "Primeiro");
    EXPECT_EQ(tiles[0]->property("subtitle").toString(), "2 slides");

    // "Novo roteiro" opens the new script at once; back on the page it follows the older one.
    press(item("newScriptTile"));
    settle();
    EXPECT_EQ(detail(), "script");
    const auto visible = scripts->visible();
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[1].name, "Nova apresentação");
    EXPECT_TRUE(visible[1].slides.empty());
    EXPECT_EQ(nav.current(), SettingsPage::forScript(visible[1].id));

    // "Apagar roteiro": marked deleted, no question, back to the scripts page.
    press(item("deleteScript"));
    settle();
    EXPECT_EQ(detail(), "scripts");
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Roteiros"});
    EXPECT_TRUE(scripts->script(visible[1].id)->deleted);
    tiles = items("scriptTile");
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0]->property("title").toString(), "Primeiro");

    // Deleting the last one leaves the two action tiles and takes the heading away.
    nav.setPage(SettingsPage::forScript(first.id));
    settle();
    press(item("deleteScript"));
    settle();
    EXPECT_TRUE(items("scriptTile").empty());
    EXPECT_NE(item("newScriptTile"), nullptr);
    EXPECT_NE(item("importTile"), nullptr);
    EXPECT_FALSE(contains(texts(), "Apresentações"));
}

TEST_F(SettingsWindowTest, APhonesMergeDeletingTheShownScriptTurnsTheDetailToTheScriptsPage) {
    const auto shown = storeScript("Aula");
    open(SettingsPage::forScript(shown.id));
    ASSERT_EQ(detail(), "script");
    auto gone = shown;
    gone.deleted = true;
    gone.setModified(Script::now() + 60);
    scripts->mergeRemote({gone});
    settle();
    EXPECT_EQ(detail(), "scripts");
    EXPECT_EQ(sidebarRow("Aula"), nullptr);
    EXPECT_TRUE(highlighted().empty()) << "neither Roteiros nor a script row until the user navigates";
}

TEST_F(SettingsWindowTest, ImportFromTheFrontPresentationAddsAndOpensAScriptOrDoesNothing) {
    open(SettingsPage::scripts());
    QSignalSpy finished(settingsWindow->model()->scriptActions(), &ScriptActions::importFinished);

    // No presentation application answers: nothing changes, nothing is shown.
    press(item("importTile"));
    ASSERT_TRUE(processUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_TRUE(scripts->visible().empty());
    EXPECT_EQ(detail(), "scripts");

    // One that answers gives a script that is stored and opened.
    runner.answer = std::string("Palestra\x1e" "Abertura\x1fOlá\x1e" "Fim\x1f");
    press(item("importTile"));
    ASSERT_TRUE(processUntil([&] { return finished.count() == 2; }));
    EXPECT_TRUE(finished[1][0].toBool());
    const auto visible = scripts->visible();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].name, "Palestra");
    EXPECT_EQ(visible[0].slides.size(), 2u);
    EXPECT_EQ(nav.current(), SettingsPage::forScript(visible[0].id));
    EXPECT_EQ(detail(), "script");
}

// A save that fails is shown on the scripts page and the script page, and goes after a save
// that works.
TEST_F(SettingsWindowTest, AFailedSaveIsShownWhereScriptsAreEditedUntilASaveWorks) {
    const auto aula = storeScript("Aula", 1);
    open(SettingsPage::scripts());
    EXPECT_TRUE(items("saveErrorBanner").empty());

    // The scripts folder cannot be written: a file stands in its place.
    const auto scriptsFolder = folders.applicationSupport() / "Pocket Steer";
    std::filesystem::remove_all(scriptsFolder);
    tetherkit::files::writeAtomically(scriptsFolder, tetherkit::asBytes("not a folder"));
    press(item("newScriptTile"));
    settle();
    ASSERT_EQ(detail(), "script");
    const auto shownText = [this] {
        const auto found = items("saveErrorText");
        return found.empty() ? std::string() : found.front()->property("text").toString().toStdString();
    };
    ASSERT_EQ(shownText(), HostScripts::saveFailedText.toStdString()) << "on the script page";
    EXPECT_EQ(item("saveErrorText")->property("textFormat").toInt(), Qt::PlainText);
    press(item("backToScripts"));
    settle();
    EXPECT_EQ(shownText(), HostScripts::saveFailedText.toStdString()) << "on the scripts page";

    // Writable again: the next edit saves, and the text goes.
    std::filesystem::remove(scriptsFolder);
    nav.setPage(SettingsPage::forScript(aula.id));
    settle();
    settingsWindow->model()->editor()->setName("Aula salva");
    settle();
    EXPECT_TRUE(items("saveErrorBanner").empty());
    EXPECT_NE(tetherkit::toString(*tetherkit::files::read(scriptsFolder / "scripts.json")).find("Aula salva"), std::string::npos);
    press(item("backToScripts"));
    settle();
    EXPECT_TRUE(items("saveErrorBanner").empty());
}

// The import outlives the window that started it: its script is stored and opened even when the
// window closed while the presentation application was still answering.
TEST_F(SettingsWindowTest, AnImportFinishingAfterTheWindowClosedIsStoredAndOpened) {
    open(SettingsPage::scripts());
    runner.answer = std::string("Palestra\x1e" "Abertura\x1fOlá\x1e");
    runner.hold();
    press(item("importTile"));
    ASSERT_TRUE(processUntil([&] { return runner.running() == 1; }));
    settingsWindow->closeNow();
    settle();
    ASSERT_EQ(settingsWindow->window(), nullptr);

    runner.release();
    ASSERT_TRUE(processUntil([&] { return scripts->visible().size() == 1; }));
    const auto imported = scripts->visible()[0];
    EXPECT_EQ(imported.name, "Palestra");
    EXPECT_EQ(nav.current(), SettingsPage::forScript(imported.id));
    open();
    EXPECT_EQ(detail(), "script");
    EXPECT_EQ(settingsWindow->model()->editor()->script().id, imported.id);
}

// Each edit stores its script and announces the list: the sidebar's rows are rebuilt only when
// the list of rows changes, and a renamed script changes only its own row.
TEST_F(SettingsWindowTest, SidebarRowsAreRebuiltOnlyWhenTheyChange) {
    auto aula = storeScript("Aula", 1);
    storeScript("Outra");
    SidebarModel sidebar(&nav, scripts.get());
    QAbstractItemModelTester tester(&sidebar, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&sidebar, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&sidebar, &QAbstractItemModel::dataChanged);
    QSignalSpy announced(scripts.get(), &HostScripts::scriptsChanged);

    // Typing in a slide's text: the list is announced, the rows stay as they were.
    for (const char* text : {"O", "Ol", "Olá"}) {
        aula.slides[0].text = text;
        scripts->upsert(aula);
    }
    EXPECT_EQ(announced.count(), 3);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changes.count(), 0);

    // Renaming: that row's title only.
    aula.name = "Aula 1";
    scripts->upsert(aula);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 4);
    EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 4);
    EXPECT_EQ(sidebar.data(sidebar.index(4), SidebarModel::titleRole).toString(), "Aula 1");

    // A new script, a deleted one: new rows.
    storeScript("Terceira");
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(sidebar.rowCount(), 7);
    scripts->deleteScript(aula.id);
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(sidebar.rowCount(), 6);
    EXPECT_EQ(sidebar.data(sidebar.index(4), SidebarModel::titleRole).toString(), "Outra");
}

}  // namespace
