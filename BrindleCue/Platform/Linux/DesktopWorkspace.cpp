#include "BrindleCue/Platform/Linux/DesktopWorkspace.hpp"

#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

namespace brindlecue {

DesktopWorkspace::DesktopWorkspace(QObject* context) : context_(context) {}

std::set<std::string> DesktopWorkspace::runningApplicationIDs() const { return {}; }

std::optional<std::string> DesktopWorkspace::frontmostApplicationID() const { return std::nullopt; }

void DesktopWorkspace::openFile(const std::filesystem::path& file, const std::string&) {
    QObject* context = context_.data();
    if (!context) return;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    QMetaObject::invokeMethod(context, [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
}

}  // namespace brindlecue
