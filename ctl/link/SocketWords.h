/*
 * Builds the sentences that tell the user why a gateway connection could not be made or broke off.
 * Fixed reasons are plain constants; the functions work in the host, port, time limit or system's
 * reason, and keep no state.
 */
#pragma once

// What a gateway's connection says when it fails, in the same words on every
// platform; only the system's own reason (strerror, FormatMessage) differs.

#include <cstdint>
#include <string>

namespace tq80::ctl::socketWords {

inline constexpr const char* kNoAddress = "no address to connect to";
inline constexpr const char* kNotConnected = "not connected";
inline constexpr const char* kClosedByGateway = "the gateway closed the connection";

inline std::string hostNotFound(const std::string& host, const std::string& systemWords) {
    return "cannot find the host " + host + ": " + systemWords;
}

inline std::string connectTimedOut(double timeoutMs) {
    // The cast drops the fraction, so 1500.7 reads as 1500 ms; to_string on the double itself
    // would print 1500.700000.
    return "no answer within " + std::to_string(static_cast<long long>(timeoutMs)) +
           " ms (give a longer --connect-timeout if the gateway is slow)";
}

inline std::string connectionRefused(const std::string& host, std::uint16_t port) {
    return "connection refused: nothing listens on port " + std::to_string(port) + " of " + host +
           " (is it the gateway's Modbus TCP port?)";
}

inline std::string unreachable(const std::string& systemWords) {
    // The system's reason leads here and the advice follows it, so systemWords should read well as
    // the start of a message.
    return systemWords + ": check the address and the network";
}

inline std::string connectionFailed(const std::string& systemWords) {
    return "the connection failed: " + systemWords;
}

inline std::string tookNoData(double timeoutMs) {
    return "the gateway took no data for " + std::to_string(static_cast<long long>(timeoutMs)) +
           " ms";
}

} // namespace tq80::ctl::socketWords
