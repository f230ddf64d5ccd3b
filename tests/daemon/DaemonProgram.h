#pragma once

// What the tests of the real tq80d share: its own HTTP address read as a
// scraper reads it, and the program with its log.

#include "testkit/Process.h"
#include "tests/daemon/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tq80::daemon::testing {

// The body of GET path, or nullopt when nothing answers with 200.
inline std::optional<std::string> httpGet(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        response.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto body = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) {
        return std::nullopt;
    }
    return response.substr(body + 4);
}

// A sample's value in the exposition, by its whole series text.
inline std::optional<double> sample(const std::string& metrics, const std::string& series) {
    const auto at = metrics.find("\n" + series + " ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stod(metrics.substr(at + series.size() + 2));
}

inline bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return holds();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The real tq80d on a config, its standard error kept as its log.
class Tq80d {
public:
    explicit Tq80d(const std::string& config)
        : process_(TQ80D_PATH, {config}, {}, testkit::ErrorOutput::Pipe) {}
    testkit::Process& process() { return process_; }
    void signal(int s) { ::kill(process_.pid(), s); }
    // Everything tq80d logged so far.
    const std::string& log() {
        log_ += process_.stderrRest();
        return log_;
    }
    bool logs(const std::string& text,
              std::chrono::milliseconds within = std::chrono::milliseconds(5000)) {
        return eventually([&] { return log().find(text) != std::string::npos; }, within);
    }

private:
    testkit::Process process_;
    std::string log_;
};

} // namespace tq80::daemon::testing
