#include "BrindleCue/Platform/Linux/DesktopWorkspace.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace brindlecue {

DesktopWorkspace::DesktopWorkspace(QObject* context) : context_(context) {}

std::set<std::string> DesktopWorkspace::runningApplicationIDs() const { return {}; }

std::optional<std::string> DesktopWorkspace::frontmostApplicationID() const { return std::nullopt; }

void DesktopWorkspace::openFile(const std::filesystem::path& file, const std::string&) {
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    context_.post([url](QObject&) { QDesktopServices::openUrl(url); });
}

}  // namespace brindlecue
