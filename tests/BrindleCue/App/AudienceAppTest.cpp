// The application's own audience feature: the hub it makes, started by a phone's connection,
// answering over loopback, fed by the phone's commands and by the presentation the presenter
// chose.
#include <gtest/gtest.h>

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <fstream>
#include <iterator>
#include <optional>

#include "BrindleCue/App/AppHarness.hpp"
#include "BrindleCue/Audience/LoopbackHttp.hpp"
#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/AudiencePage.hpp"
#include "BrindleCue/Host/DeckChoice.hpp"
#include "BrindleCue/Host/TestPhone.hpp"
#include "BrindleCue/Platform/Linux/SettingsUserDefaults.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::AudienceCommand;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

void writeDeck(const std::filesystem::path& path, int pages) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i) writer.newPage();
        painter.drawText(100, 100, QString("Slide %1").arg(i + 1));
    }
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The messages of one kind the phone received, in order.
template <class Kind>
std::vector<Kind> receivedOf(const TestPhone& phone) {
    std::vector<Kind> out;
    for (const auto& m : phone.received())
        if (const auto* value = m.getIf<Kind>()) out.push_back(*value);
    return out;
}

bool receivedResults(const TestPhone& phone, const std::vector<std::int64_t>& votes) {
    for (const auto& results : receivedOf<message::PollResults>(phone))
        if (results.votes == votes) return true;
    return false;
}

HttpReply http(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "") {
    return brindlecue::testing::exchange(port, brindlecue::testing::request(method, target, body));
}

TEST_F(AppHarness, TheApplicationsAudienceHubServesThePhoneAndTheAudience) {
    // The presenter's deck, with a name outside ASCII.
    const auto deckPath = folder_ / "Apresentação final.pdf";
    writeDeck(deckPath, 2);
    // Chosen in an earlier session: the choice is where the deck components keep it.
    SettingsUserDefaults defaults;
    defaults.setString(DeckChoice::deckFilePathKey, deckPath.string());

    auto app = makeApplication();
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    const auto& components = app->model()->components();
    auto* hub = dynamic_cast<AudienceHub*>(components.audience.get());
    auto* live = dynamic_cast<AudienceLive*>(components.audienceCaptions.get());
    ASSERT_NE(hub, nullptr);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(components.deck->chosenPath(), std::optional<std::string>(deckPath.string()));
    EXPECT_FALSE(hub->hasServer());  // nothing listens until a phone connects

    TestPhone phone;
    click(panelItem(*app, "startPairing"));
    drainMainQueue();
    ASSERT_TRUE(phone.pair(*app->model()->server()->port(), shownCode(*app)));
    ASSERT_TRUE(processUntil([&] { return !receivedOf<message::AudienceInfo>(phone).empty(); }));
    ASSERT_TRUE(hub->port().has_value());
    const std::uint16_t port = *hub->port();
    const auto infos = receivedOf<message::AudienceInfo>(phone);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].url, "http://127.0.0.1:" + std::to_string(port) + "/");

    // The built-in page at "/".
    auto page = http(port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(page.body, *audiencePage());

    // A question from the audience reaches the phone.
    EXPECT_EQ(http(port, "POST", "/question", R"({"text":"Tem slides?","author":"Bia"})").status, 200);
    ASSERT_TRUE(processUntil([&] { return !receivedOf<message::AudienceQuestion>(phone).empty(); }));
    EXPECT_EQ(receivedOf<message::AudienceQuestion>(phone).front().text, "Tem slides?");
    EXPECT_EQ(receivedOf<message::AudienceQuestion>(phone).front().author, "Bia");

    // The phone's poll reaches the page, and the page's vote reaches the phone.
    phone.send(message::Audience{AudienceCommand(AudienceCommand::StartPoll{"Qual?", {"A", "B"}})});
    ASSERT_TRUE(processUntil([&] { return receivedResults(phone, {0, 0}); }));
    auto state = Json::parse(http(port, "GET", "/state?v=me").body);
    ASSERT_TRUE(state["poll"].is_object());
    EXPECT_EQ(state["poll"]["question"], "Qual?");
    const std::string vote = Json{{"voter", "me"}, {"poll", state["poll"]["id"]}, {"option", 1}}.dump();
    EXPECT_EQ(http(port, "POST", "/vote", vote).status, 200);
    ASSERT_TRUE(processUntil([&] { return receivedResults(phone, {0, 1}); }));

    // The phone's caption reaches the state document.
    phone.send(message::Caption{"Bom dia"});
    ASSERT_TRUE(processUntil([&] { return live->captionText() == "Bom dia"; }));
    state = Json::parse(http(port, "GET", "/state").body);
    EXPECT_EQ(state["captions"]["text"], "Bom dia");

    // The chosen deck is what the audience downloads: its own name, its own bytes.
    phone.send(message::Audience{AudienceCommand(AudienceCommand::Slides{{false, true, false}})});
    ASSERT_TRUE(processUntil([&] { return live->pdfLoaded(); }, std::chrono::seconds(20)));
    auto pdf = http(port, "GET", "/slides.pdf");
    EXPECT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.headers["content-type"], "application/pdf");
    EXPECT_EQ(pdf.headers["content-disposition"],
              "attachment; filename=\"Apresenta__o final.pdf\"; "
              "filename*=UTF-8''Apresenta%C3%A7%C3%A3o%20final%2Epdf");
    EXPECT_EQ(pdf.body, fileBytes(deckPath));
    state = Json::parse(http(port, "GET", "/state").body);
    EXPECT_EQ(state["slides"]["name"], "Apresentação final");
    EXPECT_EQ(state["slides"]["download"], true);
    phone.close();
    defaults.remove(DeckChoice::deckFilePathKey);
}

}  // namespace
