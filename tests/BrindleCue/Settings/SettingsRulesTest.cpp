// The settings window's rules as tables: the readiness checklist for each state of the system,
// which sidebar row is highlighted for which page, which page the detail shows, and the lines
// of the presentation card and the script tiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrindleCue/Settings/HomeRules.hpp"
#include "BrindleCue/Settings/SettingsModel.hpp"
#include "BrindleCue/Settings/SidebarModel.hpp"

using namespace brindlecue;
using tetherkit::Script;
using tetherkit::ScriptSlide;
using tetherkit::Uuid;

namespace {

// Checks the rules behind the settings window as plain functions, with no window, host model or
// event loop. Most tests hold a table of inputs and expected results and run it in one loop, where
// `SCOPED_TRACE` names the failing case. The checklist goes from a system state to rows, a count
// and a badge; a page goes through equality to a sidebar row, and together with the stored scripts
// to a detail pane. `SettingsNav`, in the last test, is the one object that carries state from
// step to step, so the order of its calls matters.
struct ReadinessCase {
    const char* name;
    // Filled by position in the cases: the three flags drive rows 0 to 2 in order, and the string
    // is the audience address behind row 3.
    ReadinessState state;
    // Per row: "ready", the button's title, or "warning".
    std::vector<std::string> status;
    int count;
    std::string badge;
    // The subtitle of the audience row: the address, or the network hint when there is none.
    std::string audienceLine;
};

// Ready is tested first, so it wins over a button title. A row that is neither ready nor has a
// button, such as the audience row without an address, counts as a warning.
std::string statusOf(const ReadinessRow& row) {
    if (row.ready) return "ready";
    if (row.actionTitle) return *row.actionTitle;
    return "warning";
}

TEST(Readiness, EachStateOfTheSystemGivesItsRowsCountAndBadge) {
    const std::string address = "http://192.168.0.12:8766/";
    const std::vector<ReadinessCase> cases{
        {"nothing", {false, false, false, ""},
         {"Permitir", "Permitir", "Instalar", "warning"}, 0, "0/4", "Conecte o Mac a uma rede Wi-Fi."},
        {"X display with XTEST only", {true, false, false, ""},
         {"ready", "Permitir", "Instalar", "warning"}, 1, "1/4", "Conecte o Mac a uma rede Wi-Fi."},
        {"capture without input control", {false, true, false, address},
         {"Permitir", "ready", "Instalar", "ready"}, 2, "2/4", address},
        {"this desktop with a LAN and a listening server", {true, true, false, address},
         {"ready", "ready", "Instalar", "ready"}, 3, "3/4", address},
        {"everything", {true, true, true, address},
         {"ready", "ready", "ready", "ready"}, 4, "Tudo pronto", address},
        {"everything but the audience", {true, true, true, ""},
         {"ready", "ready", "ready", "warning"}, 3, "3/4", "Conecte o Mac a uma rede Wi-Fi."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = readinessRows(c.state);
        // Stops here on a wrong size, since `rows[3]` is read below.
        ASSERT_EQ(rows.size(), 4u);
        std::vector<std::string> status;
        for (const auto& row : rows) status.push_back(statusOf(row));
        EXPECT_EQ(status, c.status);
        // The count is computed from the state and not from the rows, so this also keeps the two
        // in agreement.
        EXPECT_EQ(readyCount(c.state), c.count);
        // Fewer than four ready rows give a fraction such as "3/4"; only a count of 4 gives "Tudo
        // pronto".
        EXPECT_EQ(readinessBadge(readyCount(c.state)), c.badge);
        EXPECT_EQ(rows[3].subtitle, c.audienceLine);
    }
}

TEST(Readiness, RowsKeepTheirTextsAndActionsInOrder) {
    // An empty state has nothing ready and no address, so each row shows its text for that
    // situation.
    const auto rows = readinessRows({});
    using A = ReadinessRow::Action;
    const std::vector<std::tuple<std::string, std::string, std::string, A>> expected{
        {"hand.point.up.left.fill", "Controle do Mac", "Passar slides, ponteiro e desenho.", A::accessibility},
        {"rectangle.dashed.badge.record", "Ver a tela", "Imagem do slide no iPhone e lupa.", A::screenRecording},
        {"moon.fill", "Não Perturbe", "Silencia notificações enquanto apresenta.", A::focusShortcuts},
        {"qrcode", "Plateia no Wi-Fi", "Conecte o Mac a uma rede Wi-Fi.", A::none},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].symbol, std::get<0>(expected[i]));
        EXPECT_EQ(rows[i].title, std::get<1>(expected[i]));
        EXPECT_EQ(rows[i].subtitle, std::get<2>(expected[i]));
        // The action tells the window which request a button makes; the audience row has none.
        EXPECT_EQ(rows[i].action, std::get<3>(expected[i]));
    }
}

TEST(PresentationCard, NameKindAndSymbolOfAChosenFile) {
    struct Case {
        std::string path, name, kind, symbol;
    };
    // No files are created, so the answers have to come from the path's text. Extensions match in
    // any letter case ("Deck.PPTX"), only the last one is removed, and a trailing slash is
    // ignored, as in "Pasta.key/", since a Keynote document can be a folder. Without an extension
    // the kind is empty and the symbol is the general document one.
    const std::vector<Case> cases{
        {"/home/ana/Palestra.final.key", "Palestra.final", "KEY", "play.rectangle.on.rectangle"},
        {"/home/ana/Deck.PPTX", "Deck", "PPTX", "rectangle.on.rectangle.angled"},
        {"/home/ana/velho.ppt", "velho", "PPT", "rectangle.on.rectangle.angled"},
        {"/home/ana/Slides.pdf", "Slides", "PDF", "doc.richtext"},
        {"/home/ana/sem-extensao", "sem-extensao", "", "doc.richtext"},
        {"/home/ana/Pasta.key/", "Pasta", "KEY", "play.rectangle.on.rectangle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(deckDisplayName(c.path), c.name);
        EXPECT_EQ(deckKind(c.path), c.kind);
        EXPECT_EQ(deckSymbol(c.path), c.symbol);
    }
}

TEST(ScriptTiles, SlideCountCountsHiddenSlidesAndMinutesOnlyVisibleOnes) {
    // Builds a slide that varies only in what the line depends on: its minutes and whether it is
    // hidden.
    auto slide = [](double minutes, bool hidden) {
        ScriptSlide s;
        s.title = "t";
        s.minutes = minutes;
        s.hidden = hidden;
        return s;
    };
    struct Case {
        const char* name;
        std::vector<ScriptSlide> slides;
        std::string home, page;
    };
    // Minutes are summed over visible slides, then rounded, with an exact half going to the even
    // number: 2.5 gives 2, and 1.5 + 2 = 3.5 gives 4, the hidden slide's 4 minutes being left out.
    // A sum of zero drops the minutes part, as when only hidden slides have times.
    const std::vector<Case> cases{
        {"none", {}, "0 slides", "0 slides"},
        {"three without times", {slide(0, false), slide(0, false), slide(0, true)}, "3 slides", "3 slides"},
        {"minutes only on hidden slides", {slide(2, true), slide(0, false)}, "2 slides", "2 slides"},
        {"whole minutes", {slide(2, false), slide(3, false)}, "2 slides", "2 slides · 5 min"},
        {"a half rounds to even", {slide(2.5, false)}, "1 slides", "1 slides · 2 min"},
        {"more than a half rounds up", {slide(1.5, false), slide(2, false), slide(4, true)}, "3 slides",
         "3 slides · 4 min"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script(Uuid::random(), "Roteiro", c.slides, 0, false);
        // The flag asks for the minutes: the home tile goes without them, the scripts page shows
        // them.
        EXPECT_EQ(slideCountLine(script, false), c.home);
        EXPECT_EQ(slideCountLine(script, true), c.page);
    }
    EXPECT_EQ(scriptTitle(Script(Uuid::random(), "", {}, 0, false)), "Sem nome");
    // Markup in a name is returned untouched; only an empty name is replaced.
    EXPECT_EQ(scriptTitle(Script(Uuid::random(), "<b>x</b>", {}, 0, false)), "<b>x</b>");
}

TEST(Sidebar, ExactlyTheRowOfTheCurrentPageIsHighlighted) {
    const Script first(Uuid::random(), "Aula", {}, 0, false);
    const Script second(Uuid::random(), "", {}, 0, false);
    const auto rows = SidebarModel::rowsFor({first, second});
    // Four fixed rows come first, then one for each script in the given order: 4 + 2 = 6.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4].title, "Aula");
    EXPECT_EQ(rows[5].title, "Sem nome");
    // Script rows are the small ones; the last fixed row, at index 3, is not.
    EXPECT_TRUE(rows[4].small);
    EXPECT_FALSE(rows[3].small);

    // Rows: Início, Roteiros, iPhones, Sobre, Aula, (Sem nome).
    struct Case {
        const char* name;
        SettingsPage page;
        int highlighted;  // -1: none
    };
    // Internet is a page without a row of its own, and an identifier that is not in the list
    // matches no row either, so both expect -1.
    const std::vector<Case> cases{
        {"home", SettingsPage::home(), 0},
        {"scripts", SettingsPage::scripts(), 1},
        {"devices", SettingsPage::devices(), 2},
        {"about", SettingsPage::about(), 3},
        {"internet highlights nothing", SettingsPage::internet(), -1},
        {"a script page highlights its own row, not Roteiros", SettingsPage::forScript(first.id), 4},
        {"the second script", SettingsPage::forScript(second.id), 5},
        {"an unknown script highlights nothing", SettingsPage::forScript(Uuid::random()), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int highlighted = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A row is highlighted when its page equals the current one. The loop goes on after a
            // match so that a second match is caught too.
            if (rows[i].page == c.page) {
                EXPECT_EQ(highlighted, -1) << "two rows highlighted";
                highlighted = static_cast<int>(i);
            }
        }
        EXPECT_EQ(highlighted, c.highlighted);
    }
}

TEST(Detail, EachPageShowsItsPaneAndMissingScriptsFallBackToTheScriptsPage) {
    Script kept(Uuid::random(), "Aula", {}, 0, false);
    // The last argument marks the script as deleted. It stays in the list passed on, so the rule
    // has to look at the mark and not just at the identifier.
    Script deleted(Uuid::random(), "Velha", {}, 0, true);
    const std::vector<Script> all{kept, deleted};
    using D = SettingsModel::Detail;
    struct Case {
        const char* name;
        SettingsPage page;
        D detail;
    };
    const std::vector<Case> cases{
        {"home", SettingsPage::home(), D::home},
        {"internet shows the home pane", SettingsPage::internet(), D::home},
        {"scripts", SettingsPage::scripts(), D::scripts},
        {"devices", SettingsPage::devices(), D::devices},
        {"about", SettingsPage::about(), D::about},
        {"a stored script", SettingsPage::forScript(kept.id), D::script},
        {"a deleted script", SettingsPage::forScript(deleted.id), D::scripts},
        {"an unknown script", SettingsPage::forScript(Uuid::random()), D::scripts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result depends on the stored scripts as well as on the page: the same kind of script
        // page gives the editor or the scripts list.
        EXPECT_EQ(SettingsModel::detailFor(c.page, all), c.detail);
    }
}

TEST(Pages, EqualityComparesScriptIdentifiersOnlyForScriptPages) {
    const auto id = Uuid::random();
    EXPECT_EQ(SettingsPage::forScript(id), SettingsPage::forScript(id));
    EXPECT_NE(SettingsPage::forScript(id), SettingsPage::forScript(Uuid::random()));
    EXPECT_NE(SettingsPage::forScript(id), SettingsPage::scripts());
    // Both pages show the home pane, yet they must differ, or the Início row would be highlighted
    // for the internet page.
    EXPECT_NE(SettingsPage::home(), SettingsPage::internet());

    SettingsNav nav;
    // A new navigator starts on the home page.
    EXPECT_EQ(nav.current(), SettingsPage::home());
    nav.show("devices");
    EXPECT_EQ(nav.current(), SettingsPage::devices());
    nav.show("script");  // needs an identifier: ignored
    nav.show("nada");
    EXPECT_EQ(nav.current(), SettingsPage::devices());
    // Script pages are reached through this call, which takes the identifier in its text form.
    nav.showScript(QString::fromStdString(id.text()));
    EXPECT_EQ(nav.current(), SettingsPage::forScript(id));
    // The identifier must come back as the same text that went in.
    EXPECT_EQ(nav.scriptId().toStdString(), id.text());
    nav.showScript("não é um identificador");
    // Text that is no identifier is ignored, so the page from the earlier valid call stays.
    EXPECT_EQ(nav.current(), SettingsPage::forScript(id));
}

}  // namespace
