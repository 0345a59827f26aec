#pragma once

#include <exception>
#include <string>

namespace tetherkit {

/// The error vocabulary of the link, with the Portuguese texts shown to the user.
class TetherError : public std::exception {
public:
    enum class Kind { handshake, relay, wrongCode, tooManyAttempts, notPaired, closed, frameTooLarge, pairingNotActive };

    static TetherError handshake(std::string detail) { return TetherError(Kind::handshake, std::move(detail)); }
    static TetherError relay(std::string message) { return TetherError(Kind::relay, std::move(message)); }
    static TetherError wrongCode() { return TetherError(Kind::wrongCode); }
    static TetherError tooManyAttempts() { return TetherError(Kind::tooManyAttempts); }
    static TetherError notPaired() { return TetherError(Kind::notPaired); }
    static TetherError closed() { return TetherError(Kind::closed); }
    static TetherError frameTooLarge() { return TetherError(Kind::frameTooLarge); }
    static TetherError pairingNotActive() { return TetherError(Kind::pairingNotActive); }

    Kind kind() const { return kind_; }
    /// The detail of `handshake` or the message of `relay`; empty for the other cases.
    const std::string& detail() const { return detail_; }

    /// The user-visible text.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const TetherError& a, const TetherError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    explicit TetherError(Kind kind, std::string detail = {});

    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace tetherkit
