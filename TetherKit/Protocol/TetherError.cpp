/*
 * Builds an error whose Portuguese description is composed once, at construction, from its kind
 * and detail.
 */
#include "TetherKit/Protocol/TetherError.hpp"

namespace tetherkit {
namespace {

std::string describe(TetherError::Kind kind, const std::string& detail) {
    using Kind = TetherError::Kind;
    switch (kind) {
        // The detail is inserted as it is, never used as a format.
        case Kind::handshake: return "Falha na conexão segura: " + detail;
        // The detail is the whole message here, so an empty detail gives an empty description.
        case Kind::relay: return detail;
        case Kind::wrongCode: return "Código incorreto.";
        case Kind::tooManyAttempts: return "Muitas tentativas. Gere um novo código no Mac.";
        case Kind::notPaired: return "Este iPhone não está pareado com o Mac.";
        case Kind::closed: return "Conexão encerrada.";
        case Kind::frameTooLarge: return "Mensagem inválida.";
        case Kind::pairingNotActive:
            return "Este Mac não está aguardando pareamento. No Mac, clique no ícone do Pocket Steer na barra de "
                   "menus e em \u201cParear novo iPhone\u201d, e tente de novo (confira também se escolheu o Mac certo).";
    }
    // Reached only by a value without a case above.
    return {};
}

}  // namespace

// describe() reads the members because detail has been moved from; the class must therefore
// declare description_ after kind_ and detail_.
TetherError::TetherError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), description_(describe(kind_, detail_)) {}

}  // namespace tetherkit
