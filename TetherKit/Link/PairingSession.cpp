/*
 * Draws a pairing code and meters the proofs checked against it. The constructor fixes the code
 * and the expiry, so the attempt counter is the one thing that changes later and the one thing the
 * lock guards. useAttempt pays for a proof before it hands out the code, so a proof that fails or
 * is abandoned has still been counted.
 */
#include "TetherKit/Link/PairingSession.hpp"

#include <cassert>
#include <cmath>
#include <span>

#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Support/Crypto.hpp"

namespace tetherkit {

namespace {
__extension__ using Wide = unsigned __int128;
}  // namespace

PairingSession::PairingSession(double timeToLive, const Clock& clock, const RandomSource& random)
    : clock_(clock), code_(formatCode(drawCode(random))), expires_([&] {
          assert(std::isfinite(timeToLive) && "a time to live is a finite number of seconds");
          return clock.now() + seconds(timeToLive);
      }()) {}

bool PairingSession::isActive() const {
    std::scoped_lock guard(lock_);
    return attemptsLeft_ >= 1 && clock_.now() < expires_;
}

std::int64_t PairingSession::attemptsLeft() const {
    std::scoped_lock guard(lock_);
    return attemptsLeft_;
}

const std::string& PairingSession::useAttempt() {
    std::scoped_lock guard(lock_);
    if (attemptsLeft_ < 1) throw TetherError::wrongCode();
    --attemptsLeft_;
    return code_;
}

void PairingSession::end() {
    std::scoped_lock guard(lock_);
    attemptsLeft_ = 0;
}

std::uint64_t PairingSession::secureRandom() {
    std::uint64_t value = 0;
    crypto::randomBytes(std::as_writable_bytes(std::span(&value, 1)));
    return value;
}

std::uint32_t PairingSession::drawCode(const RandomSource& random) {
    // 2^64 mod n, computed in 64 bits as (2^64 - n) mod n.
    constexpr std::uint64_t threshold = (0 - std::uint64_t{codeSpace}) % codeSpace;
    for (;;) {
        // With r = 2^63 the high half is 500000 but the low half is 0, under the threshold of
        // 551616, so r is drawn again; r = 2^63 + 1 leaves 1000000 in the low half and yields
        // 500000.
        const Wide product = static_cast<Wide>(random()) * codeSpace;
        if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint32_t>(product >> 64);
    }
}

std::string PairingSession::formatCode(std::uint32_t value) {
    assert(value < codeSpace);
    std::string digits(6, '0');
    // Fills from the right: 7 sets the last digit and leaves five zeros.
    for (auto it = digits.rbegin(); it != digits.rend() && value > 0; ++it, value /= 10)
        *it = static_cast<char>('0' + value % 10);
    return digits;
}

}  // namespace tetherkit
