/*
 * Tries the configured files while a failure can still be told in words. The password file is read
 * whole into memory and cut to its first line, while the TLS files are only opened and probed,
 * since the MQTT library loads them itself. Both functions hand the reason back as text and leave
 * it to the caller to stop.
 */
#include "tq80d/mqtt/MqttFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq80::daemon::mqtt {

namespace {

// Why a file cannot be used, or empty.
std::string unreadable(const std::string& path) {
    // Opening is not enough: a directory can open and then fail on its first read, so one byte is
    // read. An empty file passes, because reaching the end does not set bad().
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::strerror(errno);
    }
    char c;
    in.read(&c, 1);
    if (in.bad()) {
        return "cannot be read";
    }
    return {};
}

} // namespace

ctl::OrReason<std::string> readPasswordFile(const std::string& path,
                                            const std::function<void(const std::string&)>& warn) {
    using Read = ctl::OrReason<std::string>;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Read::failure("cannot read the MQTT password file " + path + ": " +
                             std::strerror(errno));
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the mode belongs to the very file being read. If
    // fstat fails there is simply no warning.
    if (fstat(fd, &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && warn) {
        warn("the MQTT password file " + path +
             " can be read by its group or others: chmod 600 it");
    }
    std::string text;
    char buffer[1024];
    ssize_t n = 0;
    // Stops at 65536 bytes, one more than the limit below, so a first line that was cut short is
    // still too long and fails.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Saved before close, which may change errno.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError) {
        return Read::failure("cannot read the MQTT password file " + path + ": " +
                             std::strerror(readError));
    }
    // One line: the newline that an editor adds is not the password's.
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    // Also the result for a file that starts with a newline. Spaces are kept as part of the
    // password.
    if (text.empty()) {
        return Read::failure("the MQTT password file " + path + " is empty");
    }
    // MQTT sends a password with a two-byte length, so 65535 bytes is the most it can carry.
    if (text.size() > 65535) {
        return Read::failure("the MQTT password in " + path + " is too long");
    }
    return text;
}

std::optional<std::string> unreadableTlsFile(const MqttConfig& config) {
    const std::pair<const std::string*, const char*> files[] = {
        {&config.caFile, "CA file"},
        {&config.certFile, "client certificate"},
        {&config.keyFile, "client key"}};
    for (const auto& [path, what] : files) {
        if (!path->empty()) {
            const std::string why = unreadable(*path);
            if (!why.empty()) {
                return std::string("cannot read the MQTT ") + what + " " + *path + ": " + why;
            }
        }
    }
    return std::nullopt;
}

} // namespace tq80::daemon::mqtt
