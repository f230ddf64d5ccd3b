#pragma once

#include <string>

namespace tq80 {

// Per-user string settings addressed by application, section and key.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::string value(const std::string& application, const std::string& section,
                              const std::string& key, const std::string& defaultValue) = 0;
    virtual void setValue(const std::string& application, const std::string& section,
                          const std::string& key, const std::string& value) = 0;
};

} // namespace tq80
