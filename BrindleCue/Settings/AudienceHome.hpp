#pragma once

#include <QObject>

#include <string>

#include "BrindleCue/Screen/AudienceAddressSource.hpp"

namespace brindlecue {

/// What the presenter's home page uses of the audience feature: its server, the page's address
/// and the QR test on this computer's screen. GUI thread.
class AudienceHome : public QObject, public AudienceAddressSource {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Starts the audience server when none runs; once it is ready, the phones get the address.
    void start() override = 0;
    /// "http://<LAN address>:<port>/" (the port 8765 until the server reports its own), or ""
    /// without a LAN address and while no server runs (never started, or failed).
    std::string address() override = 0;
    /// The QR test: starts the server, puts `url` on the audience overlay without animation,
    /// then shows (`on`) or removes its QR card.
    virtual void showTestQR(bool on, const std::string& url) = 0;

Q_SIGNALS:
    /// The server's port or state changed: the address may read differently.
    void changed();
};

}  // namespace brindlecue
