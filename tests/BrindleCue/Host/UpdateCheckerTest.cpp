/*
 * Tests the update checker at two levels. Tables of values go straight to its version comparison
 * and manifest parsing, then whole checks run against an HTTPS server on the loopback address. The
 * server lives on the test's own thread, so it answers only while `finished.wait()` runs the event
 * loop, and the same wait lets the checker receive the reply. A test sets the server's status and
 * body, makes the checker trust its certificate, calls `check()`, waits, and then looks at the
 * offer, the request count and the links a recording opener collected.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <filesystem>

#include "BrindleCue/Host/UpdateChecker.hpp"
#include "BrindleCue/Platform/Process.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
using namespace std::chrono_literals;

namespace {

/// A one-route HTTPS server on 127.0.0.1 with a certificate made for this test run.
class ManifestServer {
public:
    // Leaves `made_` false when a certificate can't be made or the port can't be opened, so each
    // test asserts `ready()` before it uses the server. Listening comes last, once the TLS
    // settings and the connection handler are in place.
    ManifestServer() {
        // One folder per test: tests run in parallel processes.
        auto folder = brindlecue::testing::testPath("update-tls");
        std::filesystem::create_directories(folder);
        auto key = folder / "key.pem";
        auto cert = folder / "cert.pem";
        folder_ = folder;
        // `-nodes` leaves the key without a passphrase, so it can be loaded below with none given.
        // The client connects to an IP address, so the certificate names it as an IP entry in
        // subjectAltName.
        made_ = runProcess("/usr/bin/openssl",
                           {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1"},
                           60s)
                    .has_value();
        if (!made_) return;
        QFile certFile(QString::fromStdString(cert.string()));
        QFile keyFile(QString::fromStdString(key.string()));
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        certificate_ = QSslCertificate(certFile.readAll(), QSsl::Pem);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate_);
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        // This concerns the client's side only: the server asks it for no certificate. The
        // checker's own verification of the server is unaffected.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        // The loop empties the queue, since more than one connection may be waiting when the
        // signal is handled.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (auto* socket = server_.nextPendingConnection()) serve(socket);
        });
        // Port 0 lets the system pick a free one, so parallel test processes don't collide.
        // `url()` reads the chosen port back.
        made_ = server_.listen(QHostAddress::LocalHost, 0);
    }

    // `folder_` is set before openssl runs, so the files go away even when making the certificate
    // failed.
    ~ManifestServer() { std::filesystem::remove_all(folder_); }

    bool ready() const { return made_; }
    const QSslCertificate& certificate() const { return certificate_; }
    QUrl url() const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/pocket-steer/latest.json").arg(server_.serverPort()));
    }
    int requests() const { return requests_; }

    // Read when a request is answered, not when the server starts: one server can play several
    // cases if these are set before each `check()`.
    QByteArray status = "200 OK";
    QByteArray body;

private:
    // Answers one request, then closes. The buffer is shared with the handler because a request
    // may arrive in several pieces, and it lives as long as the socket's connection does.
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // The blank line ends the request's headers. Until it has arrived there is nothing to
            // count or answer.
            if (!buffer->contains("\r\n\r\n")) return;
            ++requests_;
            EXPECT_TRUE(buffer->startsWith("GET /pocket-steer/latest.json HTTP/1.1\r\n"));
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // The socket closes only after the pending reply is written; `disconnected` then frees
            // it through the event loop, not inside its own signal.
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    std::filesystem::path folder_;
    QSslServer server_;
    QSslCertificate certificate_;
    bool made_ = false;
    int requests_ = 0;
};

/// Records the links it is asked to open.
class RecordingOpener final : public Opener {
public:
    void openURL(const std::string& url) override { urls.push_back(url); }
    void launchApplication(const std::filesystem::path&) override { ADD_FAILURE() << "no application is launched"; }
    std::vector<std::string> urls;
};

/// Counts every request it is asked to make.
class CountingNetwork final : public QNetworkAccessManager {
public:
    int requests = 0;

protected:
    // The manager's get, head and similar calls all pass through here, so counting at this point
    // catches a request of whatever kind before it leaves.
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
        ++requests;
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

}  // namespace

TEST(UpdateCheckerTest, NumericComparison) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Runs of digits compare as numbers: in "1.10" against "1.9", 10 beats 9. Leading zeros don't
    // count, so "1.02" equals "1.2", but a longer version wins over its own prefix, as "1.2.0"
    // does over "1.2". The run of many zeros ending in 1 still ranks below 2.
    const std::vector<Case> cases{
        {"1.10", "1.9", 1}, {"10", "9", 1},       {"2", "2", 0},        {"1.2.0", "1.2", 1},
        {"1.02", "1.2", 0}, {"1.2", "1.2.1", -1}, {"0.1.0", "0", 1},    {"1.0b2", "1.0b10", -1},
        {"", "0", -1},      {"1.2a", "1.2b", -1}, {"100", "099", 1},    {"00000000000000000000001", "2", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(UpdateChecker::compareNumeric(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected);
        // Swapping the arguments must negate the result, which also pins it to exactly -1, 0 or 1.
        EXPECT_EQ(UpdateChecker::compareNumeric(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected);
    }
}

TEST(UpdateCheckerTest, ManifestShapes) {
    struct Case {
        const char* body;
        bool usable;
    };
    // One member that isn't a string spoils the whole manifest, even one the checker has no use
    // for: `notes` as text passes, `size` as 12 doesn't. The link needs a lowercase `https` scheme
    // and a host. The script case uses the delimiter `j` because its text contains `)"`, which
    // would end a plain raw string.
    const std::vector<Case> cases{
        {R"({"version":"2.0","url":"https://example.org/d"})", true},
        {R"({"version":"2.0","url":"https://example.org/d","notes":"<b>x</b>"})", true},
        {R"({"version":"2.0","url":"https://example.org/d","size":12})", false},
        {R"({"version":"2.0","url":"https://example.org/d","extra":{}})", false},
        {R"({"version":2,"url":"https://example.org/d"})", false},
        {R"({"version":"2.0"})", false},
        {R"({"url":"https://example.org/d"})", false},
        {R"({"version":"2.0","url":"http://example.org/d"})", false},
        {R"({"version":"2.0","url":"HTTPS://example.org/d"})", false},
        {R"j({"version":"2.0","url":"javascript:alert(1)"})j", false},
        {R"({"version":"2.0","url":"https://exa mple.org/d"})", false},
        {R"({"version":"2.0","url":"https:"})", false},
        {R"(["version","url"])", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto manifest = UpdateChecker::parseManifest(QByteArray(c.body));
        EXPECT_EQ(manifest.has_value(), c.usable);
        if (manifest) {
            EXPECT_EQ(manifest->version, "2.0");
            EXPECT_EQ(manifest->url, "https://example.org/d");
        }
    }
}

// The `.invalid` domain is reserved and never resolves. The check must finish within the call
// itself, with one signal and one callback, as no event loop runs before the counts are read.
TEST(UpdateCheckerTest, PlaceholderHostIsNeverContacted) {
    EXPECT_TRUE(UpdateChecker::defaultManifestURL().host().endsWith(QLatin1String(".invalid")));
    EXPECT_EQ(UpdateChecker::defaultManifestURL().path(), QStringLiteral("/pocket-steer/latest.json"));
    EXPECT_EQ(UpdateChecker::defaultManifestURL().scheme(), QStringLiteral("https"));
    CountingNetwork network;
    UpdateChecker checker(nullptr, UpdateChecker::defaultManifestURL(), QStringLiteral("1.0"), &network);
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    int done = 0;
    checker.check([&] { ++done; });
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(network.requests, 0);
    EXPECT_FALSE(checker.hasUpdate());
}

TEST(UpdateCheckerTest, AgainstALoopbackServer) {
    ManifestServer server;
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* what;
        QByteArray status;
        QByteArray body;
        QString appVersion;
        bool offered;
    };
    // The body alone decides: a 404 that carries a good manifest still gives an offer, while the
    // 500 page gives none because it isn't JSON.
    const std::vector<Case> cases{
        {"newer", "200 OK", R"({"version":"1.3","url":"https://example.org/BrindleCue-1.3.deb"})", "1.2.0", true},
        {"same", "200 OK", R"({"version":"1.2.0","url":"https://example.org/d"})", "1.2.0", false},
        {"older", "200 OK", R"({"version":"1.1.9","url":"https://example.org/d"})", "1.2.0", false},
        {"numeric, not textual", "200 OK", R"({"version":"1.10","url":"https://example.org/d"})", "1.9", true},
        {"malformed", "200 OK", R"({"version":"9.9","url":)", "1.2.0", false},
        {"http link refused", "200 OK", R"({"version":"9.9","url":"http://example.org/d"})", "1.2.0", false},
        {"non-string member", "200 OK", R"({"version":"9.9","url":"https://example.org/d","build":7})", "1.2.0", false},
        {"status is not consulted", "404 Not Found", R"({"version":"9.9","url":"https://example.org/d"})", "1.2.0", true},
        {"an error page", "500 Internal Server Error", "<html>oops</html>", "1.2.0", false},
    };
    int expectedRequests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.status = c.status;
        server.body = c.body;
        auto opener = std::make_shared<RecordingOpener>();
        UpdateChecker checker(nullptr, server.url(), c.appVersion, nullptr, opener);
        // The certificate is self-signed, so the handshake succeeds only if the checker is told to
        // trust it before `check()`.
        checker.addTrustedCertificates({server.certificate()});
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        QSignalSpy changed(&checker, &UpdateChecker::availableChanged);
        // Nothing is offered yet, so this must open nothing. If it did, the count of links at the
        // end would be one too high.
        checker.openOffer();
        checker.check();
        ASSERT_TRUE(finished.wait(20000));
        // The server outlives the cases, so its count runs on: 1 after the first, 9 after the
        // last. It also shows that a refused manifest was really fetched.
        EXPECT_EQ(server.requests(), ++expectedRequests);
        EXPECT_EQ(checker.hasUpdate(), c.offered);
        EXPECT_EQ(changed.count(), c.offered ? 1 : 0);
        if (c.offered) {
            EXPECT_EQ(checker.availableURL().scheme(), QStringLiteral("https"));
            EXPECT_FALSE(checker.availableVersion().isEmpty());
        }
        // The link opens only once something is offered: never the refused http address.
        checker.openOffer();
        EXPECT_EQ(opener->urls.size(), c.offered ? 1u : 0u);
    }
}

// The escaped space and the query would reveal a link that was decoded or rebuilt on its way from
// the manifest to the opener.
TEST(UpdateCheckerTest, TheOfferedLinkOpensAsTheManifestGaveIt) {
    ManifestServer server;
    ASSERT_TRUE(server.ready());
    const std::string link = "https://example.org/Brindle%20Cue-2.0.deb?from=panel";
    server.body = QByteArray(R"({"version":"2.0","notes":"<b>novo</b>","url":")") + link.c_str() + "\"}";
    auto opener = std::make_shared<RecordingOpener>();
    UpdateChecker checker(nullptr, server.url(), QStringLiteral("1.9.9"), nullptr, opener);
    checker.addTrustedCertificates({server.certificate()});
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.check();
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_EQ(checker.available(), (UpdateChecking::Available{"2.0", link}));
    checker.openOffer();
    EXPECT_EQ(opener->urls, std::vector<std::string>{link});
}

TEST(UpdateCheckerTest, CertificateIsVerified) {
    ManifestServer server;
    ASSERT_TRUE(server.ready());
    // This manifest would be offered to any checker that received it, so the lack of an offer
    // comes from the failed handshake.
    server.body = R"({"version":"9.9","url":"https://example.org/d"})";
    // Without trust in the test's certificate the handshake fails: nothing is asked or offered.
    UpdateChecker checker(nullptr, server.url(), QStringLiteral("1.0"));
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.check();
    // A failed check must still report that it finished, or this wait would time out.
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_FALSE(checker.hasUpdate());
    EXPECT_EQ(server.requests(), 0);
}
