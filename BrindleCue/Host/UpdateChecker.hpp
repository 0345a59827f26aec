#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/Opener.hpp"

class QNetworkAccessManager;

namespace brindlecue {

/// Asks a small JSON manifest whether a newer version exists and, when one does, publishes its
/// version text and download address. Never installs anything. Lives on the GUI thread.
class UpdateChecker final : public QObject, public UpdateChecking {
    Q_OBJECT
    /// True once a newer version was found; never cleared afterwards.
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY availableChanged)
    /// The newer version's text (show as plain text), "" while none.
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableChanged)
    /// Its https download address, empty while none.
    Q_PROPERTY(QUrl availableURL READ availableURL NOTIFY availableChanged)

public:
    /// Stands for the manifest server until one exists; under the reserved ".invalid" domain,
    /// so it could never be reached even if it were asked.
    static constexpr const char* placeholderHost = "updates.brindlecue.invalid";
    /// https://<placeholder host>/pocket-steer/latest.json
    static QUrl defaultManifestURL();

    /// `network` may be null (the checker makes its own); `version` is the running version
    /// ("0" when empty); `opener` takes the offered link to the browser (null: the link is
    /// never opened, for checks that only look at the offer).
    explicit UpdateChecker(QObject* parent = nullptr, QUrl manifestURL = defaultManifestURL(), QString version = {},
                           QNetworkAccessManager* network = nullptr, std::shared_ptr<Opener> opener = nullptr);
    ~UpdateChecker() override;

    /// Certificate authorities trusted in addition to the system's (a private test server).
    void addTrustedCertificates(const QList<QSslCertificate>& certificates);

    /// Fetches the manifest once, unless its host is the placeholder; may set `available`.
    /// Returns at once; `done` runs (and `checkFinished` is emitted) on the GUI thread when the
    /// check has ended, whatever its outcome.
    void check(std::function<void()> done = {}) override;

    std::optional<Available> available() const override { return available_; }
    /// The offered https address, exactly as the manifest gave it, to the opener.
    void openOffer() override;
    bool hasUpdate() const { return available_.has_value(); }
    QString availableVersion() const { return available_ ? QString::fromStdString(available_->version) : QString(); }
    QUrl availableURL() const { return available_ ? QUrl(QString::fromStdString(available_->url)) : QUrl(); }

    /// A usable manifest: a JSON object whose members are all strings, with "version" and an
    /// https "url"; none otherwise.
    static std::optional<Available> parseManifest(const QByteArray& body);
    /// Compares like version numbers: runs of digits by their value, every other character by
    /// itself (1.10 > 1.9). Negative, 0 or positive.
    static int compareNumeric(const QString& a, const QString& b);

Q_SIGNALS:
    void availableChanged();
    void checkFinished();

private:
    void finish(const QByteArray* body, const std::function<void()>& done);

    QUrl manifestURL_;
    QString version_;
    QNetworkAccessManager* network_;
    std::shared_ptr<Opener> opener_;
    QList<QSslCertificate> trusted_;
    std::optional<Available> available_;
};

}  // namespace brindlecue
