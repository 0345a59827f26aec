/*
 * Asks logind to lock the session or suspend the computer, sending each call without waiting, so
 * neither reports whether it worked.
 */
#include "BrindleCue/Platform/Linux/LogindSession.hpp"

#include <QDBusConnection>
#include <QDBusMessage>

namespace brindlecue {

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
}

void LogindSession::lockScreen() {
    // logind resolves the "auto" path to the caller's session, so no session id has to be looked
    // up.
    auto message = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1/session/auto"),
                                                  QStringLiteral("org.freedesktop.login1.Session"),
                                                  QStringLiteral("Lock"));
    QDBusConnection::systemBus().send(message);
}

void LogindSession::suspend() {
    auto message = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("Suspend"));
    // The `interactive` argument: false means the user isn't prompted for authorization if the
    // call needs it.
    message << false;
    QDBusConnection::systemBus().send(message);
}

}  // namespace brindlecue
