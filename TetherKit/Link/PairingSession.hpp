#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "TetherKit/Support/Clock.hpp"

namespace tetherkit {

/// One offer to pair a new phone: a six-digit code, valid until `expires()` and for a limited
/// number of proofs. Shared by reference (std::shared_ptr) between the host server, the
/// application and every connection that read it; they all see the same counter.
///
/// `code()` and `expires()` never change and need no lock. The attempt counter only ever goes
/// down; once inactive, a session never becomes active again. Lock order: a host server's lock
/// may be held while calling in here, never the other way round.
class PairingSession {
public:
    /// A 64-bit value from a cryptographically secure source.
    using RandomSource = std::function<std::uint64_t()>;

    static constexpr double defaultTimeToLive = 120.0;
    static constexpr std::int64_t initialAttempts = 3;
    static constexpr std::uint32_t codeSpace = 1'000'000;

    /// A new, active session whose code is drawn from `random` and which expires `timeToLive`
    /// seconds after `clock.now()`. `clock` must outlive the session.
    explicit PairingSession(double timeToLive = defaultTimeToLive, const Clock& clock = Clock::steady(),
                            const RandomSource& random = secureRandom);

    PairingSession(const PairingSession&) = delete;
    PairingSession& operator=(const PairingSession&) = delete;

    /// Six decimal digits.
    const std::string& code() const { return code_; }
    Clock::TimePoint expires() const { return expires_; }

    /// At least one attempt left and the expiry not reached yet. The host tests this when a
    /// phone's hello asks to pair.
    bool isActive() const;

    std::int64_t attemptsLeft() const;

    /// Counts one pairing proof against the session and returns the code to check it with.
    /// Atomic: with no attempt left it throws TetherError::wrongCode and counts nothing, so however
    /// many connections passed the activity test at their hello, no more than the initial number
    /// of proofs is ever checked. The expiry is not looked at: it was tested at the hello.
    const std::string& useAttempt();

    /// Ends the session (after a successful pairing, or when the presenter cancels): no attempt
    /// is left, so it is no longer active and no further proof is checked.
    void end();

    /// 8 bytes from the system's secure random source.
    static std::uint64_t secureRandom();

    /// A number uniform in [0, 1'000'000) without modulo bias: the high half of r × 1'000'000,
    /// drawing r again while the low half falls below 2^64 mod 1'000'000.
    static std::uint32_t drawCode(const RandomSource& random);

    /// The number as exactly six digits, zero-padded ("000007").
    static std::string formatCode(std::uint32_t value);

private:
    mutable std::mutex lock_;
    const Clock& clock_;
    const std::string code_;
    const Clock::TimePoint expires_;
    std::int64_t attemptsLeft_ = initialAttempts;
};

}  // namespace tetherkit
