#pragma once

// The files the mqtt section names, read or checked before the publisher
// starts, so that a wrong path is said at once in words and not as a failed
// connect later.

#include "ctl/Result.h"
#include "tq80d/mqtt/MqttConfig.h"

#include <functional>
#include <optional>
#include <string>

namespace tq80::daemon::mqtt {

// The password: the file's first line. A file its group or others can read
// is said through warn, and used.
ctl::OrReason<std::string> readPasswordFile(const std::string& path,
                                            const std::function<void(const std::string&)>& warn);

// Why one of the TLS files (CA file, client certificate, client key) cannot
// be read, or nullopt.
std::optional<std::string> unreadableTlsFile(const MqttConfig& config);

} // namespace tq80::daemon::mqtt
