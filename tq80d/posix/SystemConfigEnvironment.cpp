// The config's questions to the system: the file system for serial
// devices, the resolver for gateways and listening addresses.

#include "tq80d/Config.h"

#include <netdb.h>
#include <sys/socket.h>

#include <filesystem>
#include <system_error>

namespace tq80::daemon {

ConfigEnvironment::Device SystemConfigEnvironment::serialDevice(const std::string& path) const {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec) {
        return {std::nullopt, ec.message()};
    }
    if (!std::filesystem::is_character_file(canonical, ec)) {
        return {std::nullopt,
                "not a serial device (" + canonical.string() + " is no character device)"};
    }
    return {canonical.string(), {}};
}

std::string SystemConfigEnvironment::resolveFailure(const std::string& host) const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        return ::gai_strerror(rc);
    }
    ::freeaddrinfo(found);
    return {};
}

} // namespace tq80::daemon
