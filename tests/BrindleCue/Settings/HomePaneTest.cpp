// The presenter home page offscreen: the header unpaired, pairing (its QR code read back by a
// real reader) and paired; the readiness checklist for fake states of the system, with its
// buttons; the presentation and phones cards, the login item and the audience QR test.
#include <gtest/gtest.h>

#include <fstream>

#include "BrindleCue/Host/PairingURL.hpp"
#include "BrindleCue/Host/TestPhone.hpp"
#include "BrindleCue/Platform/Linux/XdgAutostartLoginItem.hpp"
#include "BrindleCue/Settings/HomePaneModel.hpp"
#include "SettingsHarness.hpp"
#include "Support/QRDecode.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;

namespace {

// Drives the real settings window through its items: a test looks them up by object name, presses
// them, lets `settle()` drain the main queue and then looks them up again, since a change of state
// or page can replace them. The first `open()` builds the host model, the controller and the
// window, and later calls reuse them. What the model takes in at that moment, such as `hostName`
// and `loginItem`, therefore has to be set before it. Results are read from item properties, from
// the model and from the records kept by the fakes. The harness adds one check at teardown: a QML
// warning fails the test.
class HomePaneTest : public SettingsHarness {
protected:
    // Valid only after `open()`, which creates the window controller.
    HomePaneModel* home() const { return settingsWindow->model()->homePane(); }
    // Reduces each checklist row to one word, so that a whole checklist compares as a list.
    // `itemNamed` skips invisible items, so a hidden mark does not count: a row with a hidden
    // "readyMark" and a visible button "Permitir" gives "Permitir". A row with none of the three
    // gives "?", which no expected list contains.
    std::vector<std::string> rowStates() const {
        std::vector<std::string> out;
        for (auto* row : items("readinessRow")) {
            if (itemNamed(row, "readyMark")) out.push_back("ready");
            else if (auto* button = itemNamed(row, "rowAction")) out.push_back(button->property("text").toString().toStdString());
            else if (itemNamed(row, "warningMark")) out.push_back("warning");
            else out.push_back("?");
        }
        return out;
    }
    // The named item must be visible, because `item` returns null for a hidden or absent one.
    std::string text(const char* name) const { return item(name)->property("text").toString().toStdString(); }
};

TEST_F(HomePaneTest, HeaderUnpairedPairingAndPaired) {
    open();
    // The idle status arrives through the event loop, so it is waited for before the page is read.
    ASSERT_TRUE(processUntil([&] { return model->status() == "Pronto para parear ou conectar"; }));
    settle();

    // Unpaired: the start button, the waiting status with a grey dot.
    EXPECT_EQ(text("hostName"), "Mac de Ana");
    EXPECT_EQ(text("statusLine"), "Aguardando o iPhone");
    EXPECT_NE(item("startPairing"), nullptr);
    EXPECT_EQ(item("codeBlock"), nullptr);
    const QColor idle = item("statusDot")->property("color").value<QColor>();
    // An ordinary RGB colour keeps its alpha as an integer, so one half comes back slightly
    // rounded and needs the tolerance. The full alpha of the connected dot is exact.
    EXPECT_NEAR(idle.alphaF(), 0.5, 0.01);
    grab("home-unpaired");

    // Pairing: as many boxes as the code has digits, in order, and the QR code of the pairing
    // address.
    press(item("startPairing"));
    settle();
    ASSERT_TRUE(model->isPairing());
    EXPECT_EQ(item("startPairing"), nullptr);
    const auto code = model->pairingCode().toStdString();
    std::string shown;
    // Boxes come in tree order, so a missing, repeated or swapped digit makes the joined text
    // differ from the code.
    for (auto* box : items("codeBox")) shown += box->property("text").toString().toStdString();
    EXPECT_EQ(shown, code);
    EXPECT_EQ(code.size(), 6u);
    EXPECT_TRUE(contains(texts(), "Digite no iPhone"));
    EXPECT_TRUE(contains(texts(), "Ou escaneie com o iPhone"));
    // A QML image reports status 1 once its source is loaded. The picture taken next would lack
    // the code if it came earlier, and the item is looked up on each try because it may not exist
    // yet.
    ASSERT_TRUE(processUntil([&] { return item("qrImage") && item("qrImage")->property("status").toInt() == 1; }));
    const QImage pairing = grab("home-pairing");
    const auto decoded = brindlecue::test::decodeQR(pairing);
    ASSERT_TRUE(decoded) << "one readable QR code on the page";
    // The address is compared twice: with one built here from the code and the computer's name,
    // and with the one the model offers.
    EXPECT_EQ(*decoded, pairingURL(code, "Mac de Ana"));
    EXPECT_EQ(*decoded, model->pairingURL().toStdString());

    // A phone pairs with the code: the code block goes, the phone shows as connected.
    TestPhone phone("iPhone <i>de Ana</i>");
    ASSERT_TRUE(phone.pair(*model->server()->port(), code));
    // Both conditions are needed: the phone's arrival and the end of the pairing are separate
    // changes, and the checks below depend on both.
    ASSERT_TRUE(processUntil([&] { return model->hasPhone() && !model->isPairing(); }));
    settle();
    EXPECT_EQ(item("codeBlock"), nullptr);
    EXPECT_NE(item("startPairing"), nullptr);
    EXPECT_EQ(text("statusLine"), "Conectado: iPhone <i>de Ana</i>");
    // The name is chosen on the phone and here contains markup. Plain text shows the tags as
    // characters instead of turning part of the name italic.
    EXPECT_EQ(item("statusLine")->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(item("statusDot")->property("color").value<QColor>().alphaF(), 1.0);
    ASSERT_EQ(items("peerRow").size(), 1u);
    EXPECT_EQ(itemNamed(items("peerRow")[0], "peerName")->property("text").toString(), "iPhone <i>de Ana</i>");
    EXPECT_EQ(itemNamed(items("peerRow")[0], "peerState")->property("text").toString(), "Conectado agora");
    grab("home-paired");
}

TEST_F(HomePaneTest, AComputerWithoutANameIsCalledMac) {
    // Must come before `open()`, where `makeModel` hands the name to the host model.
    hostName.reset();
    open();
    EXPECT_EQ(text("hostName"), "Mac");
}

TEST_F(HomePaneTest, CancelEndsThePairingAndBringsTheButtonBack) {
    open();
    press(item("startPairing"));
    settle();
    ASSERT_TRUE(model->isPairing());
    press(item("cancelPairing"));
    settle();
    EXPECT_FALSE(model->isPairing());
    // The model's flag alone would not show that the server has dropped its pairing too, so both
    // are checked.
    EXPECT_FALSE(model->server()->pairing()) << "the session can no longer be used";
    EXPECT_NE(item("startPairing"), nullptr);
}

TEST_F(HomePaneTest, ReadinessFollowsTheSystemAndItsButtonsAskForWhatIsMissing) {
    // The fake's `start()` copies this into the current address, so it has to be set before the
    // pane appears.
    audience->startedAddress = "http://192.168.0.12:8765/";
    open();
    EXPECT_EQ(audience->starts, 1) << "the pane starts the audience server when it comes on screen";

    struct Case {
        const char* name;
        bool trusted, capture;
        int focusInstalledAt;  // the check from which the shortcuts count as installed
        std::string address;
        std::vector<std::string> rows;
        std::string badge;
    };
    // The focus number is compared with a running count of checks: 0 means installed from the
    // start, while 1 << 30 is a count this test never reaches and so means not installed. The
    // badge counts the ready rows: in the last case, input control and the shortcuts are ready,
    // which gives "2/4".
    const std::vector<Case> cases{
        {"nothing", false, false, 1 << 30, "",
         {"Permitir", "Permitir", "Instalar", "warning"}, "0/4"},
        {"an X display with XTEST that can be captured", true, true, 1 << 30, "http://192.168.0.12:8765/",
         {"ready", "ready", "Instalar", "ready"}, "3/4"},
        {"everything", true, true, 0, "http://192.168.0.12:8766/",
         {"ready", "ready", "ready", "ready"}, "Tudo pronto"},
        {"the audience server failed", true, false, 0, "",
         {"ready", "Permitir", "ready", "warning"}, "2/4"},
    };
    // All cases run on the same open pane, so each one also tests the change from the state before
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.permissions->systemTrusted = c.trusted;
        fakes.permissions->systemCapture = c.capture;
        fakes.focus->installedAtCheck = c.focusInstalledAt;
        // The count is taken before the refresh so that the wait can demand a new check. The first
        // two cases both expect "not ready", and waiting for that value alone would end at once on
        // the old answer.
        const int checks = fakes.focus->checks;
        model->refreshFocusReady();
        ASSERT_TRUE(processUntil(
            [&] { return fakes.focus->checks > checks && model->focusReady() == (c.focusInstalledAt == 0); }));
        audience->setAddress(c.address);
        // The harness sets the model's own tick to one hour, so the test ticks by hand to have the
        // new permission values picked up.
        model->tick();
        settle();
        EXPECT_EQ(rowStates(), c.rows);
        EXPECT_EQ(text("readinessBadge"), c.badge);
        const auto subtitles = items("rowSubtitle");
        ASSERT_EQ(subtitles.size(), 4u);
        // Row 3 is the audience row, whose subtitle is the address itself or, when that is empty,
        // the hint to join a network.
        EXPECT_EQ(subtitles[3]->property("text").toString().toStdString(),
                  c.address.empty() ? "Conecte o Mac a uma rede Wi-Fi." : c.address);
    }

    // The buttons: the permission requests of the panel's model, and the shortcuts' installation
    // followed by the watch for them.
    fakes.permissions->systemTrusted = false;
    fakes.permissions->systemCapture = false;
    fakes.focus->installedAtCheck = 1 << 30;
    // The last case left the shortcuts installed, so the model must first see them missing again
    // or the third button would not be there.
    const int checks = fakes.focus->checks;
    model->refreshFocusReady();
    ASSERT_TRUE(processUntil([&] { return fakes.focus->checks > checks && !model->focusReady(); }));
    model->tick();
    settle();
    auto buttons = items("rowAction");
    // Three buttons for four rows: the audience row has only a warning mark, as there is nothing
    // to ask the system for.
    ASSERT_EQ(buttons.size(), 3u);
    // Drops the calls made while setting up, so that the list below holds only what the buttons
    // cause.
    fakes.journal->clear();
    press(buttons[0]);
    press(buttons[1]);
    // The shortcuts count as added from the first check after the installation.
    fakes.focus->installedAtCheck = fakes.focus->checks + 1;
    press(buttons[2]);
    // Read straight after the presses, which run their handlers directly on this thread, and
    // before the queue is processed again.
    auto calls = fakes.journal->calls();
    // Each permission button makes three calls in a fixed order: refresh, reset, request. The
    // shortcuts button makes one.
    const std::vector<std::string> expected{"permissions.refresh", "permissions.reset Accessibility",
                                            "permissions.requestAccessibility", "permissions.refresh",
                                            "permissions.reset ScreenCapture", "permissions.requestScreenRecording",
                                            "focus.install"};
    EXPECT_EQ(calls, expected);
    // The installation's completion starts the poll, which finds them.
    ASSERT_TRUE(processUntil([&] { return model->focusReady(); }));
    settle();
    EXPECT_EQ(rowStates()[2], "ready");
}

TEST_F(HomePaneTest, AddressFollowsTheAudienceServerWithoutReopening) {
    open();
    // `startedAddress` is unset, so the fake's `start()` leaves the address empty.
    EXPECT_EQ(home()->audienceURL(), "");
    audience->setAddress("http://10.0.0.7:8765/");
    settle();
    EXPECT_EQ(items("rowSubtitle")[3]->property("text").toString(), "http://10.0.0.7:8765/");
    // A second change, from one address to another, shows that the pane keeps listening after the
    // first.
    audience->setAddress("http://10.0.0.7:8767/");
    settle();
    EXPECT_EQ(items("rowSubtitle")[3]->property("text").toString(), "http://10.0.0.7:8767/");
}

TEST_F(HomePaneTest, QRTestTogglesTheOverlayAndANewPaneStartsOff) {
    audience->startedAddress = "http://10.0.0.7:8765/";
    open();
    auto* button = item("testQR");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), "⊡ Testar QR na tela");
    press(button);
    settle();
    EXPECT_EQ(item("testQR")->property("text").toString(), "⊘ Esconder QR");
    ASSERT_EQ(audience->qrTests.size(), 1u);
    // The overlay receives the address together with the on/off flag, so both are recorded and
    // compared.
    EXPECT_EQ(audience->qrTests[0], std::make_pair(true, std::string("http://10.0.0.7:8765/")));

    // Away and back: a new pane, whose first press keeps the QR shown and second hides it.
    press(sidebarRow("Sobre"));
    settle();
    press(sidebarRow("Início"));
    settle();
    // The on/off state belongs to the pane and not to the audience: the label reads as off
    // although the last recorded call turned the overlay on.
    EXPECT_EQ(item("testQR")->property("text").toString(), "⊡ Testar QR na tela");
    EXPECT_EQ(audience->qrTests.size(), 1u) << "coming back changes nothing on screen";
    press(item("testQR"));
    press(item("testQR"));
    ASSERT_EQ(audience->qrTests.size(), 3u);
    EXPECT_TRUE(audience->qrTests[1].first);
    EXPECT_FALSE(audience->qrTests[2].first);

    // Without a LAN address the test still runs, with an empty address.
    audience->startedAddress = "";
    audience->setAddress("");
    // The press before this one switched the test off, so this one sends true again.
    press(item("testQR"));
    ASSERT_EQ(audience->qrTests.size(), 4u);
    EXPECT_EQ(audience->qrTests[3], std::make_pair(true, std::string()));
}

TEST_F(HomePaneTest, PresentationCardShowsTheChosenFileAndClearsIt) {
    open();
    EXPECT_EQ(text("deckName"), "A que estiver aberta");
    EXPECT_EQ(text("deckKind"), "Keynote ou PowerPoint na frente");
    EXPECT_EQ(item("deckIcon")->property("symbol").toString(), "sparkles.rectangle.stack");
    EXPECT_EQ(item("clearDeck"), nullptr);

    fakes.deck->path = "/home/ana/Palestra.final.key";
    // The fake deck does not announce a new path by itself, so the test calls the callback that
    // the model listens to.
    fakes.deck->onChange();
    settle();
    // Only the last extension is removed: "Palestra.final.key" keeps its inner dot and becomes
    // "Palestra.final".
    EXPECT_EQ(text("deckName"), "Palestra.final");
    EXPECT_EQ(text("deckKind"), "KEY");
    EXPECT_EQ(item("deckIcon")->property("symbol").toString(), "play.rectangle.on.rectangle");
    // Cutting a long name in the middle keeps both its beginning and its end readable.
    EXPECT_EQ(item("deckName")->property("elide").toInt(), Qt::ElideMiddle);

    fakes.journal->clear();
    press(item("chooseDeck"));
    press(item("clearDeck"));
    settle();
    // Choosing is only recorded by the fake, while clearing also empties the path, which brings
    // the default texts back.
    EXPECT_EQ(fakes.journal->calls(), (std::vector<std::string>{"deck.choose", "deck.clear"}));
    EXPECT_EQ(text("deckName"), "A que estiver aberta");
    EXPECT_EQ(item("clearDeck"), nullptr);
}

TEST_F(HomePaneTest, PhonesCardListsTheFirstThreeAndLeadsToTheDevicesPage) {
    for (int i = 1; i <= 5; ++i) {
        // Every phone gets a key of its own, 32 bytes that all hold the value i, so the five are
        // stored as separate peers.
        tetherkit::Bytes key(32, std::byte(i));
        store->trust(key, "iPhone " + std::to_string(i));
    }
    open();
    auto rows = items("peerRow");
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(itemNamed(rows[i], "peerName")->property("text").toString().toStdString(),
                  "iPhone " + std::to_string(i + 1));
        // These phones are trusted but have no connection, hence "Pareado" and not "Conectado
        // agora".
        EXPECT_EQ(itemNamed(rows[i], "peerState")->property("text").toString(), "Pareado");
    }
    EXPECT_EQ(item("noPeersHint"), nullptr);
    press(item("manageDevices"));
    settle();
    EXPECT_EQ(settingsWindow->model()->detail(), "devices");
    // The limit of three belongs to the home card; the devices page lists all five.
    EXPECT_EQ(items("peerCard").size(), 5u);
}

TEST_F(HomePaneTest, WithoutPhonesTheCardShowsTheHintAndNoManageButton) {
    open();
    EXPECT_TRUE(contains(texts(), "Nenhum iPhone pareado. Toque em Parear novo iPhone e digite o código no app."));
    EXPECT_EQ(item("manageDevices"), nullptr);
    EXPECT_NE(item("loginItemSwitch"), nullptr);
}

TEST_F(HomePaneTest, LoginItemSwitchWritesAndRemovesTheAutostartEntry) {
    const auto autostart = folder.path() / "config" / "autostart";
    // The folder in the program's path contains a space on purpose, to exercise the quoting of the
    // Exec line. The pointer keeps its concrete type because the test needs `entryPath()`.
    auto login = std::make_shared<XdgAutostartLoginItem>(autostart, "/opt/brindle cue/brindlecue");
    // Set before `open()`, where `makeModel` puts it in place of the fake login item.
    loginItem = login;
    open();
    auto* toggle = item("loginItemSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("checked").toBool());

    press(toggle);
    settle();
    ASSERT_TRUE(std::filesystem::exists(login->entryPath()));
    std::ifstream in(login->entryPath());
    const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos);
    // In a desktop entry a space separates arguments, so without the quotes the program would be
    // read as "/opt/brindle".
    EXPECT_NE(entry.find("Exec=\"/opt/brindle cue/brindlecue\""), std::string::npos) << entry;
    EXPECT_TRUE(item("loginItemSwitch")->property("checked").toBool());

    press(item("loginItemSwitch"));
    settle();
    EXPECT_FALSE(std::filesystem::exists(login->entryPath()));
    EXPECT_FALSE(item("loginItemSwitch")->property("checked").toBool());
}

TEST_F(HomePaneTest, ARefusedLoginItemSpringsBackToOff) {
    // The autostart folder cannot be made: a file stands where it should be.
    const auto config = folder.path() / "config";
    std::filesystem::create_directories(config);
    // A plain file in the way makes the write fail even for the root user, whom folder permissions
    // would not stop.
    std::ofstream(config / "autostart") << "not a folder";
    loginItem = std::make_shared<XdgAutostartLoginItem>(config / "autostart", "/usr/bin/brindlecue");
    open();
    press(item("loginItemSwitch"));
    settle();
    // A switch flips its own `checked` when toggled, so the pane has to set it back after the
    // failure. The model's value is checked as well, so that the two agree.
    EXPECT_FALSE(item("loginItemSwitch")->property("checked").toBool());
    EXPECT_FALSE(home()->loginItemEnabled());
}

TEST_F(HomePaneTest, ScriptsGridShowsTheFirstFiveThenImportAndNew) {
    for (int i = 1; i <= 7; ++i) {
        // Script i has i slides, which ties each tile to its script: the third must read "3
        // slides".
        std::vector<tetherkit::ScriptSlide> slides(static_cast<std::size_t>(i));
        scripts->upsert(tetherkit::Script(tetherkit::Uuid::random(), i == 2 ? "" : "Roteiro " + std::to_string(i),
                                          slides, 0, false));
    }
    open();
    auto tiles = items("homeScriptTile");
    ASSERT_EQ(tiles.size(), 5u);
    EXPECT_EQ(tiles[0]->property("title").toString(), "Roteiro 1");
    EXPECT_EQ(tiles[1]->property("title").toString(), "Sem nome");
    EXPECT_EQ(tiles[2]->property("subtitle").toString(), "3 slides");
    EXPECT_NE(item("homeImportTile"), nullptr);
    EXPECT_NE(item("homeNewScriptTile"), nullptr);

    press(tiles[3]);
    settle();
    // Tiles follow the order of `visible()`, so tile 3 must open the script at index 3.
    EXPECT_EQ(nav.current(), SettingsPage::forScript(scripts->visible()[3].id));
    EXPECT_EQ(settingsWindow->model()->detail(), "script");

    // "Novo roteiro" twice: two scripts of the same name, the second one's editor open.
    press(sidebarRow("Início"));
    settle();
    press(item("homeNewScriptTile"));
    settle();
    press(sidebarRow("Início"));
    settle();
    press(item("homeNewScriptTile"));
    settle();
    const auto visible = scripts->visible();
    // Seven scripts from the setup plus two new ones, which are added at the end, at indices 7 and
    // 8.
    ASSERT_EQ(visible.size(), 9u);
    EXPECT_EQ(visible[7].name, "Nova apresentação");
    EXPECT_EQ(visible[8].name, "Nova apresentação");
    // Names may repeat, so only the identifier tells the two scripts apart, and the page is chosen
    // by it.
    EXPECT_NE(visible[7].id, visible[8].id);
    EXPECT_EQ(nav.current(), SettingsPage::forScript(visible[8].id));
}

}  // namespace
