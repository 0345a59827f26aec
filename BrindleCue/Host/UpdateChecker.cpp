/*
 * Fetches a JSON manifest and keeps its version and address when that version is newer than the
 * running one. Control goes from check, through the reply's finished handler, to finish, which
 * parses the body, compares versions, stores the offer and emits the signals. Each outcome handled
 * here ends in finish, with a null body standing for failure. A failed check, or one that finds
 * nothing newer, leaves an earlier offer in place.
 */
#include "BrindleCue/Host/UpdateChecker.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <nlohmann/json.hpp>

#include "BrindleCue/Host/SlideProbes.hpp"

namespace brindlecue {
namespace {
/// A manifest is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxManifestBytes = 64 * 1024;
}  // namespace

QUrl UpdateChecker::defaultManifestURL() {
    return QUrl(QStringLiteral("https://%1/pocket-steer/latest.json").arg(QLatin1String(placeholderHost)));
}

// An empty version falls back to appShortVersion(). A manager made here is a child of this object
// and is deleted with it; one passed in is kept only as a raw pointer, so it must outlive its use
// here.
UpdateChecker::UpdateChecker(QObject* parent, QUrl manifestURL, QString version, QNetworkAccessManager* network,
                             std::shared_ptr<Opener> opener)
    : QObject(parent),
      manifestURL_(std::move(manifestURL)),
      version_(version.isEmpty() ? QString::fromStdString(appShortVersion()) : std::move(version)),
      network_(network ? network : new QNetworkAccessManager(this)),
      opener_(std::move(opener)) {}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::openOffer() {
    // Only an offer that passed the manifest's checks (an https address) is ever opened.
    if (available_ && opener_) opener_->openURL(available_->url);
}

// Adds to the authorities given earlier. Only checks started afterwards see them, because check
// reads the list while building its request.
void UpdateChecker::addTrustedCertificates(const QList<QSslCertificate>& certificates) { trusted_ += certificates; }

void UpdateChecker::check(std::function<void()> done) {
    // For the placeholder host no request is sent, and done and checkFinished come before check
    // returns instead of later.
    if (!manifestURL_.host().isEmpty() && manifestURL_.host() == QLatin1String(placeholderHost)) {
        finish(nullptr, done);
        return;
    }
    QNetworkRequest request(manifestURL_);
    // Peer and host-name verification stay on; only the trusted authorities can grow.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // tls is a copy of the default configuration, so the added authorities apply to this request
    // alone.
    if (!trusted_.isEmpty()) tls.addCaCertificates(trusted_);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkReply* reply = network_->get(request);
    // Stops a download once it passes 65536 bytes. abort still makes the reply emit finished, so
    // the handler below ends the check as usual.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxManifestBytes) reply->abort();
    });
    // With this as the context object, Qt drops the connection when the checker is destroyed, so
    // the handler cannot run on a dead object; done is then not called.
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        // The reply is emitting the signal being handled, so it must not be deleted directly;
        // deleteLater also keeps it valid for the reads below.
        reply->deleteLater();
        // No HTTP response at all is a transport error; any status, error pages included, goes
        // on to the body, which decides.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            finish(nullptr, done);
            return;
        }
        const QByteArray body = reply->readAll();
        finish(body.size() <= maxManifestBytes ? &body : nullptr, done);
    });
}

void UpdateChecker::finish(const QByteArray* body, const std::function<void()>& done) {
    if (body) {
        if (auto manifest = parseManifest(*body);
            manifest && compareNumeric(QString::fromStdString(manifest->version), version_) > 0) {
            // Stored before the signal, so that slots reading the properties see the new offer.
            available_ = std::move(*manifest);
            Q_EMIT availableChanged();
        }
    }
    if (done) done();
    Q_EMIT checkFinished();
}

std::optional<UpdateChecker::Available> UpdateChecker::parseManifest(const QByteArray& body) {
    // The final false turns exceptions off: malformed text gives a discarded value, tested next.
    auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    // Also guarantees that get_ref below finds strings; it throws on any other type.
    for (const auto& [key, value] : json.items())
        if (!value.is_string()) return std::nullopt;
    auto version = json.find("version");
    auto url = json.find("url");
    if (version == json.end() || url == json.end()) return std::nullopt;
    const std::string& urlText = url->get_ref<const std::string&>();
    // The scheme exactly as written: QUrl would lower-case "HTTPS".
    auto colon = urlText.find(':');
    if (colon == std::string::npos || urlText.substr(0, colon) != "https") return std::nullopt;
    QUrl address(QString::fromStdString(urlText), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty()) return std::nullopt;
    return Available{version->get_ref<const std::string&>(), urlText};
}

// The two positions move separately, since equal numbers can differ in length: 01 and 1 match. For
// 1.10 and 1.9 the runs 10 and 9 have lengths 2 and 1, so the first is larger. No run is converted
// to an integer, so a long one cannot overflow.
int UpdateChecker::compareNumeric(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype endA = i;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            qsizetype endB = j;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Compare by value: leading zeros dropped, then the longer run is larger.
            qsizetype startA = i;
            while (startA + 1 < endA && a[startA] == QLatin1Char('0')) ++startA;
            qsizetype startB = j;
            while (startB + 1 < endB && b[startB] == QLatin1Char('0')) ++startB;
            qsizetype lengthA = endA - startA;
            qsizetype lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            for (qsizetype k = 0; k < lengthA; ++k)
                if (a[startA + k] != b[startB + k]) return a[startA + k] < b[startB + k] ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // All that both texts cover is equal, so the one with text left over is larger: 1.2.0 comes
    // after 1.2.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace brindlecue
