/*
 * Stores text and boolean settings through QSettings. Only the file name is kept between calls:
 * each call opens its own QSettings object, which lives until the end of the statement and hands
 * its changes on for saving when destroyed.
 */
#include "BrindleCue/Platform/Linux/SettingsUserDefaults.hpp"

#include <QSettings>

#include <memory>

namespace brindlecue {
namespace {
// Passes the size along because a string_view need not end in a NUL.
QString qkey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }
}  // namespace

SettingsUserDefaults::SettingsUserDefaults(QString fileName) : fileName_(std::move(fileName)) {}

// With no file name, QSettings picks the place from the organization and application names set on
// the application object.
static std::unique_ptr<QSettings> open(const QString& fileName) {
    if (fileName.isEmpty()) return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(fileName, QSettings::IniFormat);
}

std::optional<std::string> SettingsUserDefaults::string(std::string_view key) const {
    auto value = open(fileName_)->value(qkey(key));
    // A value of another type gives none instead of being converted to text.
    if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

bool SettingsUserDefaults::boolean(std::string_view key) const {
    auto value = open(fileName_)->value(qkey(key));
    // A value Qt still holds in memory can keep its Bool type. A missing key matches neither test
    // and gives false.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // INI files give every value back as text.
    return value.typeId() == QMetaType::QString && value.toString() == QStringLiteral("true");
}

void SettingsUserDefaults::setString(std::string_view key, std::string_view value) {
    open(fileName_)->setValue(qkey(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void SettingsUserDefaults::setBoolean(std::string_view key, bool value) { open(fileName_)->setValue(qkey(key), value); }

void SettingsUserDefaults::remove(std::string_view key) { open(fileName_)->remove(qkey(key)); }

}  // namespace brindlecue
