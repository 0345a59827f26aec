/*
 * Drives the application's panel with fake components behind it and checks what the user would
 * see: texts, visibility, colours, sizes and a scannable QR code. A test changes a fake or clicks
 * an item, lets the model learn of it through a tick, an event or a fake's stored callback, drains
 * the main queue, and then reads the panel's items. Texts are collected as a snapshot, so they
 * have to be gathered again after a change. Tests that depend on the running host first wait until
 * the application is ready.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>

#include "BrindleCue/App/AppHarness.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"
#include "Support/QRDecode.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::HostServer;
namespace message = tetherkit::message;

namespace {

class HostViewTest : public AppHarness {
protected:
    // Declared before the application because members are initialized in declaration order and the
    // application is built from these components. Destruction runs in reverse, so the fakes still
    // exist while the application shuts down.
    Fakes fakes;
    std::unique_ptr<Application> app = makeApplication(fakes.components());
    // Refers into the application's own model, so it is valid only as long as `app` keeps that
    // application.
    HostModel& model = *app->model();

    std::vector<std::string> texts() { return visibleTexts(app->panel()->rootObject()); }
    // Runs the work queued for the main thread, so that the panel is read after a change has
    // reached it. It does not wait for the host to be ready.
    void settle() { drainMainQueue(); }
};

TEST_F(HostViewTest, TheFixedTextsOfAnUnpairedPanelWithoutPermissions) {
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    settle();
    auto shown = texts();
    for (const char* text : {
             "Pocket Steer",
             "Passador de slides",
             "Pronto para parear ou conectar",
             "Configuração",
             "Controle do Mac (Acessibilidade)",
             "Toque em “Conceder acesso” e ative este app em Ajustes → Privacidade e Segurança → Acessibilidade. O "
             "botão limpa a permissão antiga: cada versão nova do app pede a permissão outra vez.",
             "Conceder acesso",
             "Ver a tela no iPhone (Gravação de Tela)",
             "Opcional: só serve para ver a tela do Mac no iPhone.",
             "Permitir gravação de tela",
             "⊕ Parear novo iPhone",
             "Apresentação",
             "A que estiver aberta no Keynote ou PowerPoint",
             "Escolher apresentação…",
             "Configurações",
             "Roteiros de apresentação, iPhones pareados, permissões e mais",
             "Sobre",
             "Sair",
         })
        EXPECT_TRUE(shows(shown, text)) << text;
    // The pairing card's texts belong to the pairing state alone, so none of them may show before
    // pairing starts.
    for (const char* hidden : {"Digite este código no iPhone", "Cancelar", "Ou escaneie com o iPhone"})
        EXPECT_FALSE(shows(shown, hidden)) << hidden;
    // No command, error, update offer or chosen deck exists yet, and each of these items stays
    // hidden until it has something to show.
    EXPECT_FALSE(panelItem(*app, "lastCommand")->isVisible());
    EXPECT_FALSE(panelItem(*app, "lastError")->isVisible());
    EXPECT_FALSE(panelItem(*app, "updateLink")->isVisible());
    EXPECT_FALSE(panelItem(*app, "clearDeck")->isVisible());
}

// The card holds two permission rows and goes away only when both are granted. With control
// granted and screen recording still missing, it stays with one button left; the second grant
// hides it.
TEST_F(HostViewTest, PermissionRowsFollowTheTick) {
    fakes.permissions->systemTrusted = true;
    // Setting the fake's flag only changes what the system would answer; the tick is what makes
    // the model take the new answer up.
    model.tick();
    settle();
    auto shown = texts();
    EXPECT_TRUE(panelItem(*app, "setupCard")->isVisible());
    // The granted row keeps only its title.
    EXPECT_TRUE(shows(shown, "Controle do Mac (Acessibilidade)"));
    EXPECT_FALSE(shows(shown, "Conceder acesso"));
    EXPECT_TRUE(shows(shown, "Permitir gravação de tela"));
    fakes.permissions->systemCapture = true;
    model.tick();
    settle();
    EXPECT_FALSE(panelItem(*app, "setupCard")->isVisible());
    EXPECT_FALSE(shows(texts(), "Configuração"));
}

TEST_F(HostViewTest, LastCommandIsRedWhileInputControlIsNotAllowed) {
    model.noteCommand(message::Click{});
    settle();
    auto* line = panelItem(*app, "lastCommand");
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->property("text").toString(), "Último comando recebido: clique");
    // Copied out as a value before the permission changes, because the same item is read again
    // after the tick for comparison.
    const QColor untrusted = line->property("color").value<QColor>();
    fakes.permissions->systemTrusted = true;
    model.tick();
    settle();
    const QColor trusted = line->property("color").value<QColor>();
    EXPECT_NE(untrusted, trusted);
    // Bounds on the channels accept any clearly red shade: red above 0.9 and green below 0.4 on a
    // scale from 0 to 1.
    EXPECT_GT(untrusted.redF(), 0.9);
    EXPECT_LT(untrusted.greenF(), 0.4);
}

// Phone names, rejection reasons, version strings and file names come from outside the
// application, so markup in them has to appear literally and not be rendered.
TEST_F(HostViewTest, OutsideTextsAreShownAsPlainText) {
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    model.handleEvent(HostServer::Event::phoneConnected("<img src=\"http://x/\">"));
    model.handleEvent(HostServer::Event::rejected("<b>negado</b>"));
    fakes.updates->offer = UpdateChecking::Available{"2.0<i>", "https://example.org/"};
    // Checked before the call, so that a callback the model never installed fails the test here
    // and is not invoked empty.
    ASSERT_TRUE(fakes.updates->pending);
    fakes.updates->pending();
    // The panel shows only the part after the last slash. The second tag therefore has no slash: a
    // proper closing tag would split the path and leave just "b>.pdf" as the name.
    fakes.deck->path = "/tmp/<b>deck<b>.pdf";
    ASSERT_TRUE(fakes.deck->onChange);
    fakes.deck->onChange();
    settle();
    auto shown = texts();
    EXPECT_TRUE(shows(shown, "<b>negado</b>"));
    EXPECT_TRUE(shows(shown, "Conectado: <img src=\"http://x/\">"));
    EXPECT_TRUE(shows(shown, "⬇ Nova versão 2.0<i> disponível — baixar"));
    EXPECT_TRUE(shows(shown, "<b>deck<b>.pdf"));
    EXPECT_TRUE(panelItem(*app, "clearDeck")->isVisible());
    // The text property returns the raw string whatever the format, so the comparisons above
    // cannot tell plain from rich text; the format itself has to be checked.
    for (const char* name : {"lastError", "status", "updateLink", "deckName"})
        EXPECT_EQ(panelItem(*app, name)->property("textFormat").toInt(), 0 /* Text.PlainText */) << name;
    // Eliding in the middle keeps both the start of a long name and its extension readable.
    EXPECT_EQ(panelItem(*app, "deckName")->property("elide").toInt(), Qt::ElideMiddle);

    click(panelItem(*app, "clearDeck"));
    settle();
    EXPECT_TRUE(shows(texts(), "A que estiver aberta no Keynote ou PowerPoint"));
}

TEST_F(HostViewTest, PresentationAndUpdateControlsCallTheirActions) {
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    settle();
    EXPECT_FALSE(panelItem(*app, "updateButton")->isVisible());
    fakes.updates->offer = UpdateChecking::Available{"3.1", "https://example.org/BrindleCue-3.1.deb"};
    ASSERT_TRUE(fakes.updates->pending);
    fakes.updates->pending();
    fakes.deck->path = "/home/ana/Palestras/Um nome de arquivo bem comprido para uma linha só.pdf";
    ASSERT_TRUE(fakes.deck->onChange);
    fakes.deck->onChange();
    settle();
    EXPECT_TRUE(panelItem(*app, "updateButton")->isVisible());
    EXPECT_EQ(panelItem(*app, "updateLink")->property("text").toString(), "⬇ Nova versão 3.1 disponível — baixar");
    EXPECT_EQ(panelItem(*app, "deckName")->property("text").toString(),
              "Um nome de arquivo bem comprido para uma linha só.pdf");
    EXPECT_EQ(panelItem(*app, "deckName")->property("maximumLineCount").toInt(), 1);

    // Drops whatever the setup recorded, so that the journal afterwards holds just the three
    // clicks, in the order they were made.
    fakes.journal->clear();
    click(panelItem(*app, "chooseDeck"));
    click(panelItem(*app, "updateButton"));
    // Clicked last because clearing the deck hides this very button and brings the default text
    // back.
    click(panelItem(*app, "clearDeck"));
    settle();
    EXPECT_EQ(fakes.journal->calls(), (std::vector<std::string>{"deck.choose", "updates.open", "deck.clear"}));
    EXPECT_FALSE(panelItem(*app, "clearDeck")->isVisible());
    EXPECT_EQ(panelItem(*app, "deckName")->property("text").toString(), "A que estiver aberta no Keynote ou PowerPoint");
}

TEST_F(HostViewTest, PairingShowsTheCodeDigitByDigitAndCancelBringsTheButtonBack) {
    click(panelItem(*app, "startPairing"));
    settle();
    ASSERT_TRUE(model.isPairing());
    auto shown = texts();
    EXPECT_TRUE(shows(shown, "Digite este código no iPhone"));
    EXPECT_TRUE(shows(shown, "Cancelar"));
    EXPECT_FALSE(panelItem(*app, "startPairing")->isVisible());
    // The digits are separate items on the panel; joined together they have to give the model's
    // code, and the next check counts six of them.
    EXPECT_EQ(shownCode(*app), model.pairingCode().toStdString());
    EXPECT_EQ(visibleItems(app->panel()->rootObject(), QStringLiteral("codeDigit")).size(), 6u);

    click(panelItem(*app, "cancelPairing"));
    settle();
    EXPECT_FALSE(model.isPairing());
    EXPECT_TRUE(panelItem(*app, "startPairing")->isVisible());
    EXPECT_FALSE(panelItem(*app, "pairingCard")->isVisible());
}

TEST_F(HostViewTest, ThePanelIsAsTallAsItsContentUpToTheScreen) {
    settle();
    auto* root = app->panel()->rootObject();
    const int maxHeight = root->property("maxHeight").toInt();
    EXPECT_LE(root->implicitHeight(), maxHeight);
    // The content's height can be fractional while a window's is whole, so it is rounded up: 412.3
    // would give 413, and no row is cut off.
    EXPECT_EQ(app->panel()->height(), static_cast<int>(std::ceil(root->implicitHeight())));
    // A tall screen: the panel is exactly as tall as its content.
    root->setProperty("maxHeight", 5000);
    settle();
    EXPECT_EQ(app->panel()->width(), 300);
    EXPECT_EQ(app->panel()->height(), static_cast<int>(std::ceil(root->implicitHeight())));
    // Kept for comparison: with the cap at 5000, the growth that the pairing card causes is not
    // hidden by the limit.
    const double unpaired = root->implicitHeight();
    model.startPairing();
    settle();
    app->panel()->grabWindow();  // lays the columns out again, as the next frame would
    EXPECT_GT(root->implicitHeight(), unpaired);
    // A short screen caps it.
    root->setProperty("maxHeight", 200);
    // Read without settling, so the cap has to take effect as soon as the property changes. The
    // content is taller than 200, which makes the limit the exact result.
    EXPECT_EQ(root->implicitHeight(), 200);
}

TEST_F(HostViewTest, AnOffscreenGrabRendersThePanel) {
    settle();
    QImage picture = app->panel()->grabWindow();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 300);
    // Some ink: not a blank window.
    const QRgb background = picture.pixel(2, 2);
    // Counts sampled pixels that differ from the corner's colour. Every third pixel of a 300-pixel
    // row gives 100 samples, so passing takes more than one full sampled row of ink.
    int differing = 0;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) differing += picture.pixel(x, y) != background;
    EXPECT_GT(differing, 100);
}

TEST_F(HostViewTest, TheGrabbedPanelShowsAQRCodeOfThePairingLinkOnlyWhilePairing) {
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    settle();
    QImage unpaired = app->panel()->grabWindow();
    // Decoding the idle panel first shows that the code found later comes from pairing and not
    // from something permanently on the panel.
    EXPECT_TRUE(brindlecue::test::decodeQRCodes(unpaired).empty());
    EXPECT_EQ(panelItem(*app, "status")->property("text").toString(), model.status());

    click(panelItem(*app, "startPairing"));
    settle();
    ASSERT_TRUE(model.isPairing());
    ASSERT_TRUE(panelItem(*app, "pairingQR")->isVisible());
    EXPECT_TRUE(shows(texts(), "Ou escaneie com o iPhone"));
    QImage paired = app->panel()->grabWindow();
    auto decoded = brindlecue::test::decodeQR(paired);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, model.pairingURL().toStdString());
    // Builds the link again from its parts, independently of the model's own URL. The host name is
    // percent-encoded, so a space becomes %20 and an ampersand %26, which keeps it from starting
    // another parameter.
    EXPECT_EQ(*decoded, "brindlecue://pair?host=" + std::string(QUrl::toPercentEncoding(
                                                         QString::fromStdString(model.displayName())).constData()) +
                            "&code=" + shownCode(*app));
    EXPECT_EQ(panelItem(*app, "status")->property("text").toString(), model.status());
    // The code's picture is 120 pixels wide on the panel.
    EXPECT_EQ(panelItem(*app, "qrImage")->width(), 120);
}

}  // namespace
