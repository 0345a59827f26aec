/*
 * Checks that a signing identity survives export to its 32 raw bytes and reload, and that input of
 * any other tested length is refused.
 */
#include <gtest/gtest.h>

#include "TetherKit/Link/Identity.hpp"

using namespace tetherkit;

namespace {

TEST(Identity, RawFormRoundTripsAndWrongLengthsFail) {
    auto identity = Identity::generate();
    auto raw = identity.rawRepresentation();
    ASSERT_EQ(raw.size(), 32u);
    auto reloaded = Identity::fromRawRepresentation(raw.view());
    EXPECT_EQ(reloaded.publicKey(), identity.publicKey());
    EXPECT_EQ(reloaded.publicKeyData().size(), 32u);
    // The original signs and the reloaded public key verifies, so the key pair still matches after
    // the round trip.
    auto signature = identity.sign(asBytes("hello"));
    EXPECT_TRUE(crypto::verifySignature(reloaded.publicKey(), asBytes("hello"), signature));
    EXPECT_THROW(Identity::fromRawRepresentation(raw.view().first(31)), crypto::CryptoError);
    EXPECT_THROW(Identity::fromRawRepresentation({}), crypto::CryptoError);
    EXPECT_NE(Identity::generate().publicKey(), identity.publicKey());
}

}  // namespace
