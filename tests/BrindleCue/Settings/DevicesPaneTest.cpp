// The paired devices page over the real peer store in a temporary folder and the real host
// server on 127.0.0.1, with a relay that records the list of phones it may let in: "Remover"
// takes the phone out of the store on disk, closes its connection and sends the relay the list
// without it.
#include <gtest/gtest.h>

#include <algorithm>

#include "BrindleCue/Host/TestPhone.hpp"
#include "SettingsHarness.hpp"
#include "TetherKit/Link/RelayLink.hpp"
#include "TetherKit/Relay/RoomRelay.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::HostServer;

namespace {

class DevicesPaneTest : public SettingsHarness {
protected:
    std::vector<std::string> peerNames() const {
        std::vector<std::string> out;
        for (auto* card : items("peerCard"))
            out.push_back(itemNamed(card, "peerName")->property("text").toString().toStdString());
        return out;
    }
    QQuickItem* cardOf(const std::string& name) const {
        for (auto* card : items("peerCard"))
            if (itemNamed(card, "peerName")->property("text").toString().toStdString() == name) return card;
        return nullptr;
    }
};

TEST_F(DevicesPaneTest, RemovingTheConnectedPhoneForgetsItClosesItsLinkAndRefreshesTheRelay) {
    relaytest::RoomRelay rooms;
    store->trust(tetherkit::Bytes(32, std::byte{7}), "iPad antigo");
    open(SettingsPage::devices());
    ASSERT_TRUE(processUntil([&] { return model->status() == "Pronto para parear ou conectar"; }));
    model->server()->startRelay(rooms.baseURL());
    const auto room = model->server()->relayRoom();

    // A phone pairs over the local network; with the relay running it is given a relay token,
    // and the relay learns the list with it.
    model->startPairing();
    TestPhone phone("iPhone de Ana");
    ASSERT_TRUE(phone.pair(*model->server()->port(), model->pairingCode().toStdString()));
    ASSERT_TRUE(processUntil([&] { return model->hasPhone() && model->peerCount() == 2; }));
    const auto withToken = tetherkit::RelayLink::authsMessage(store->peers());
    ASSERT_TRUE(rooms.relay().waitUntil([&] {
        const auto texts = rooms.hostTexts(room);
        return std::find(texts.begin(), texts.end(), withToken) != texts.end();
    }));
    settle();
    EXPECT_EQ(peerNames(), (std::vector<std::string>{"iPad antigo", "iPhone de Ana"}));
    EXPECT_NE(itemNamed(cardOf("iPhone de Ana"), "connectedNow"), nullptr);
    EXPECT_EQ(itemNamed(cardOf("iPad antigo"), "connectedNow"), nullptr);

    const auto published = rooms.hostTexts(room).size();
    press(itemNamed(cardOf("iPhone de Ana"), "removePeer"));
    settle();

    // Out of the store, also as read back from disk.
    EXPECT_EQ(peerNames(), std::vector<std::string>{"iPad antigo"});
    const auto reread = makeStore()->peers();
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_EQ(reread[0].name, "iPad antigo");
    // Its connection closed.
    ASSERT_TRUE(processUntil([&] { return phone.ended() && !model->hasPhone(); }));
    // The relay got the list without it.
    ASSERT_TRUE(rooms.relay().waitUntil([&] { return rooms.hostTexts(room).size() > published; }));
    EXPECT_EQ(rooms.hostTexts(room).back(), tetherkit::RelayLink::authsMessage(reread));
    EXPECT_EQ(rooms.hostTexts(room).back(), R"({"auths":[]})") << "the remaining phone has no relay token";

    // The last one: the page says there is none.
    press(itemNamed(cardOf("iPad antigo"), "removePeer"));
    settle();
    EXPECT_TRUE(peerNames().empty());
    EXPECT_TRUE(contains(texts(), "Nenhum iPhone pareado ainda."));
    EXPECT_TRUE(makeStore()->peers().empty());
}

TEST_F(DevicesPaneTest, ConnectedIsDecidedByNameAndNamesArePlainText) {
    store->trust(tetherkit::Bytes(32, std::byte{1}), "<b>iPhone</b>");
    store->trust(tetherkit::Bytes(32, std::byte{3}), "Outro");
    open(SettingsPage::devices());
    EXPECT_EQ(peerNames(), (std::vector<std::string>{"<b>iPhone</b>", "Outro"}));
    EXPECT_TRUE(items("connectedNow").empty());
    // The phone that connected last is recognised by its name.
    model->handleEvent(HostServer::Event::phoneConnected("<b>iPhone</b>"));
    settle();
    EXPECT_NE(itemNamed(cardOf("<b>iPhone</b>"), "connectedNow"), nullptr);
    EXPECT_EQ(itemNamed(cardOf("Outro"), "connectedNow"), nullptr);
    for (auto* name : items("peerName")) EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText);
    model->handleEvent(HostServer::Event::phoneDisconnected());
    settle();
    EXPECT_TRUE(items("connectedNow").empty());
}

}  // namespace
