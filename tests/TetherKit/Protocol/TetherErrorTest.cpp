/*
 * Fixes the texts shown for each TetherError and the values of the protocol constants. Each error
 * is built by its factory and read through both description() and what(), which must agree.
 */
#include <gtest/gtest.h>

#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Support/Text.hpp"

using namespace tetherkit;

namespace {

TEST(TetherError, DescriptionsAreTheUserTexts) {
    struct Case {
        TetherError error;
        std::string text;
    };
    // A handshake error puts a fixed prefix before its detail, even when the detail is empty,
    // while a relay error shows its detail alone. The detail with percent signs must come out
    // unchanged, so it may not be used as a format string.
    const Case cases[] = {
        {TetherError::handshake("assinatura inválida"), "Falha na conexão segura: assinatura inválida"},
        {TetherError::handshake(""), "Falha na conexão segura: "},
        {TetherError::handshake("100%@ %d"), "Falha na conexão segura: 100%@ %d"},
        {TetherError::relay("Tempo esgotado esperando o servidor."), "Tempo esgotado esperando o servidor."},
        {TetherError::wrongCode(), "Código incorreto."},
        {TetherError::tooManyAttempts(), "Muitas tentativas. Gere um novo código no Mac."},
        {TetherError::notPaired(), "Este iPhone não está pareado com o Mac."},
        {TetherError::closed(), "Conexão encerrada."},
        {TetherError::frameTooLarge(), "Mensagem inválida."},
        {TetherError::pairingNotActive(),
         "Este Mac não está aguardando pareamento. No Mac, clique no ícone do Pocket Steer na barra de menus e em "
         "\u201cParear novo iPhone\u201d, e tente de novo (confira também se escolheu o Mac certo)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    // Counts characters as a reader sees them: 7 + 1 + 9 + 1 = 18. In UTF-8 the precomposed
    // accented letter takes two bytes, so a byte count would give 19.
    EXPECT_EQ(text::graphemeCount(TetherError::closed().description()), 18u);
    EXPECT_EQ(text::graphemeCount(TetherError::frameTooLarge().description()), 18u);
    EXPECT_EQ(TetherError::closed(), TetherError::closed());
    // Two errors of the same kind are different when their details differ.
    EXPECT_FALSE(TetherError::handshake("a") == TetherError::handshake("b"));
}

TEST(Protocol, Constants) {
    // 2 to the power 20, which is 1,048,576.
    EXPECT_EQ(Protocol::maxFrameSize, 1u << 20);
    EXPECT_EQ(Protocol::helloVersion, 1);
    // Compared as text, the form in which a hostInfo message carries its version.
    EXPECT_EQ(std::to_string(Protocol::hostInfoVersion), "19");
    EXPECT_EQ(Protocol::serviceType, "_pocketsteer._tcp");
}

}  // namespace
