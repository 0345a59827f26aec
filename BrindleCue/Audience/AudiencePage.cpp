/*
 * Reads the page from the Qt resources on the first call, then hands every caller the same
 * immutable string, empty if opening fails.
 */
#include "BrindleCue/Audience/AudiencePage.hpp"

#include <QFile>

namespace brindlecue {

std::shared_ptr<const std::string> audiencePage() {
    static const auto page = [] {
        QFile file(QStringLiteral(":/audience/page.html"));
        std::string bytes;
        if (file.open(QIODevice::ReadOnly)) bytes = file.readAll().toStdString();
        return std::make_shared<const std::string>(std::move(bytes));
    }();
    return page;
}

}  // namespace brindlecue
