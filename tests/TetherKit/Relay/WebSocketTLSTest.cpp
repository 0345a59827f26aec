#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "TetherKit/Relay/FakeRelay.hpp"
#include "TetherKit/Relay/WebSocketTransport.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;
using relaytest::FakeRelay;
using relaytest::ServerSocket;
namespace ssl = boost::asio::ssl;

namespace {

// ---- a throw-away CA and server certificates, made in memory for each run ----

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// OpenSSL reports failure through return values. Throwing here stops the set-up at the step that
// failed, instead of letting a half-built certificate surface later as a puzzling handshake error.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The key stays with its certificate because both are needed later: the CA's key signs the server
// certificates, and a server's key goes into its TLS context.
struct Issued {
    Key key;
    Certificate certificate;
};

/// A certificate for `commonName` with the given extensions, signed by `issuer` (self-signed
/// when there is none).
Issued issue(const char* commonName, const std::vector<std::pair<int, const char*>>& extensions, const Issued* issuer,
             long serial) {
    Issued made{Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), Certificate(X509_new())};
    check(made.key && made.certificate, "allocation");
    X509* cert = made.certificate.get();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert, 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "serial");
    // Offsets are in seconds from now. Starting one hour in the past keeps the certificate valid
    // despite small clock differences, and it expires one day ahead.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "not after");
    check(X509_set_pubkey(cert, made.key.get()) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                     -1, 0) == 1,
          "name");
    // Without an issuer the certificate stands in as its own. Its subject name has to be filled in
    // before this point, since the next step copies it as the issuer name.
    X509* issuerCert = issuer ? issuer->certificate.get() : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "issuer");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells the extension code which certificates to read: "hash" digests the
    // subject's public key, and "keyid:always" copies the issuer's subject key identifier. So the
    // public key must be set before this loop, and the CA needs its own identifier before it can
    // issue others.
    X509V3_set_ctx(&context, issuerCert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        check(extension != nullptr, value);
        check(X509_add_ext(cert, extension, -1) == 1, "extension");
        // X509_add_ext stores a copy, so this one still belongs to the function.
        X509_EXTENSION_free(extension);
    }
    EVP_PKEY* signer = issuer ? issuer->key.get() : made.key.get();
    // Signing comes last because the signature covers all the fields above; a later change would
    // invalidate it. X509_sign returns the signature's size on success, hence the test for more
    // than 0.
    check(X509_sign(cert, signer, EVP_sha256()) > 0, "signature");
    return made;
}

std::string pem(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "pem");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to memory inside the BIO and has no terminating zero, so the text is
    // copied by size before the BIO is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // With no cipher given, the key is written unencrypted, so loading it needs no password
    // callback.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "pem key");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

class WebSocketTLSTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        authority = new Issued(issue("BrindleCue Test CA",
                                     {{NID_basic_constraints, "critical,CA:TRUE"},
                                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                      {NID_subject_key_identifier, "hash"}},
                                     nullptr, 1));
        const std::vector<std::pair<int, const char*>> server = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                                 {NID_key_usage, "critical,digitalSignature"},
                                                                 {NID_ext_key_usage, "serverAuth"},
                                                                 {NID_authority_key_identifier, "keyid:always"}};
        auto withName = server;
        // An IP address is matched against IP entries of the subject alternative name, not DNS
        // entries, so the entry type matters as much as the text.
        withName.emplace_back(NID_subject_alt_name, "IP:127.0.0.1");
        rightName = new Issued(issue("127.0.0.1", withName, authority, 2));
        auto withOtherName = server;
        withOtherName.emplace_back(NID_subject_alt_name, "DNS:relay.other.test");
        otherName = new Issued(issue("relay.other.test", withOtherName, authority, 3));
    }
    static void TearDownTestSuite() {
        delete otherName;
        delete rightName;
        delete authority;
    }

    // The PEM strings can be locals because the context parses them during the calls. Only the
    // server's own certificate is sent; the client must already hold the CA to build the chain.
    static std::shared_ptr<ssl::context> serverContext(const Issued& identity) {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
        const std::string chain = pem(identity.certificate.get());
        const std::string key = pem(identity.key.get());
        context->use_certificate_chain(asio::buffer(chain));
        context->use_private_key(asio::buffer(key), ssl::context::pem);
        return context;
    }

    /// A client context that trusts the test CA, and nothing else.
    static std::shared_ptr<ssl::context> trustingTestAuthority() {
        // A new context starts with an empty trust store, and the system's default paths are
        // deliberately not loaded, so the CA added below is the only root.
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        const std::string ca = pem(authority->certificate.get());
        context->add_certificate_authority(asio::buffer(ca));
        return context;
    }

    std::shared_ptr<WebSocketTransport> make(const FakeRelay& relay, std::shared_ptr<ssl::context> trust) {
        WebSocketTransport::Options options;
        options.openTimeout = 5s;
        options.messageTimeout = 5s;
        options.closeTimeout = 500ms;
        options.tls = std::move(trust);
        options.executor = runtime.executor();
        return WebSocketTransport::create(relay.url(), options);
    }

    // Only a network error counts as the expected failure. A TetherError, for instance from a
    // time-out, passes through and fails the test, so a slow handshake cannot be mistaken for a
    // refused certificate.
    boost::system::system_error startFailure(const std::shared_ptr<WebSocketTransport>& transport) {
        try {
            relaytest::await(runtime.executor(), transport->start());
        } catch (const boost::system::system_error& error) {
            return error;
        }
        throw std::runtime_error("start() did not fail with a network error");
    }

    static inline Issued* authority = nullptr;
    static inline Issued* rightName = nullptr;
    static inline Issued* otherName = nullptr;
    // As a fixture member it outlives the relay and the transport, which are locals of the test
    // body, so the executor still exists while they are destroyed.
    Runtime runtime{2};
};

bool isVerificationFailure(const boost::system::system_error& error) {
    return error.code().category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(error.code().value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

asio::awaitable<void> readyThenEcho(ServerSocket& socket) {
    co_await socket.sendText(R"({"ready":true})");
    auto message = co_await socket.receive();
    if (message) co_await socket.sendBinary(message->data);
}

// The authority is trusted here, so only the name check can refuse the connection.
TEST_F(WebSocketTLSTest, CertificateForAnotherHostIsRefused) {
    FakeRelay relay(readyThenEcho, serverContext(*otherName));
    ASSERT_EQ(relay.url().scheme(), "wss");
    auto error = startFailure(make(relay, trustingTestAuthority()));
    EXPECT_TRUE(isVerificationFailure(error)) << error.what();
    EXPECT_TRUE(relay.waitForDisconnects(1));
    EXPECT_TRUE(relay.targets().empty()) << "nothing may pass an unverified connection";
}

// The mirror case: the name is right, but the test CA is not among the roots the client uses.
TEST_F(WebSocketTLSTest, CertificateFromAnUntrustedAuthorityIsRefused) {
    FakeRelay relay(readyThenEcho, serverContext(*rightName));
    auto error = startFailure(make(relay, nullptr));  // the system's trust store
    EXPECT_TRUE(isVerificationFailure(error)) << error.what();
    EXPECT_TRUE(relay.targets().empty());
}

TEST_F(WebSocketTLSTest, RightNameFromTheTrustedAuthorityCarriesFrames) {
    FakeRelay relay(readyThenEcho, serverContext(*rightName));
    auto transport = make(relay, trustingTestAuthority());
    relaytest::await(runtime.executor(), transport->start());
    transport->send(toBytes("over tls"));
    auto echoed = relaytest::await(runtime.executor(), transport->frames()->next(5s));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(toString(*echoed), "over tls");
    // The query arrives with the upgrade, so this also shows what the two refusal tests find
    // missing.
    EXPECT_EQ(relay.targets(), std::vector<std::string>{"/phone?room=r&token=t"});
    transport->close();
    EXPECT_TRUE(relay.waitForDisconnects(1));
}

}  // namespace
