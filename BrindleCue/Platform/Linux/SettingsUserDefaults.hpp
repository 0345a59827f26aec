#pragma once

#include <QString>

#include "BrindleCue/Platform/UserDefaults.hpp"

namespace brindlecue {

/// User defaults kept by QSettings. Each call uses its own QSettings object, so any thread may
/// read; writes from one object are visible to the others in the process.
class SettingsUserDefaults final : public UserDefaults {
public:
    /// The default file of the application; `fileName` picks another (tests).
    explicit SettingsUserDefaults(QString fileName = {});

    std::optional<std::string> string(std::string_view key) const override;
    bool boolean(std::string_view key) const override;
    void setString(std::string_view key, std::string_view value) override;
    void setBoolean(std::string_view key, bool value) override;
    void remove(std::string_view key) override;

private:
    QString fileName_;
};

}  // namespace brindlecue
