/*
 * Plays a set of serial ports in virtual time. A test scripts incoming bytes with deliver or
 * deliverPaced; they wait in arrivals_, sorted by due time, until sio_read finds that the clock
 * has reached them. The sio_ calls log themselves first, and a result scripted with failCall then
 * replaces their own answer. Whether a call changes state before or after that check differs from
 * one to the next, and tests can see the difference.
 */
#include "testkit/RecordingSerialLibrary.h"

#include "serial/Global.h"

#include <algorithm>
#include <cmath>

namespace tq80::testkit {

namespace {

std::string call(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long long a : args) {
        if (!first) {
            s += ", ";
        }
        s += std::to_string(a);
        first = false;
    }
    s += ')';
    return s;
}

} // namespace

RecordingSerialLibrary::RecordingSerialLibrary(VirtualTime& time, std::set<int> presentPorts)
    : time_(time)
    , present_(std::move(presentPorts)) {}

void RecordingSerialLibrary::setPresent(int port, bool present) {
    if (present) {
        present_.insert(port);
    } else {
        // The settings in ports_ stay, so rate and mode read the same once the device is back.
        present_.erase(port);
        // A vanished device takes its open handle with it.
        open_.erase(port);
        arrivals_.erase(port);
    }
}

// Port 0 is the fallback for every port; an entry for the port itself wins. A call does not use
// the entry up.
void RecordingSerialLibrary::failCall(const std::string& name, int result, int port) {
    failures_[{name, port}] = result;
}

// A pointer, so that a scripted result of 0 differs from no script, which is nullptr.
const int* RecordingSerialLibrary::failure(const std::string& name, int port) const {
    for (int p : {port, 0}) {
        auto it = failures_.find({name, p});
        if (it != failures_.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

void RecordingSerialLibrary::deliver(int port, std::uint64_t at, const ByteArray& bytes) {
    deliverPaced(port, static_cast<double>(at), bytes, 0.0);
}

void RecordingSerialLibrary::deliverPaced(int port, double start, const ByteArray& bytes,
                                          double msPerByte) {
    auto& q = arrivals_[port];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // With start 100 and 2 ms per byte, three bytes are due at 102, 104 and 106. A pace of 0
        // makes them all due at once, and then only the stable sort keeps their order.
        q.push_back({start + static_cast<double>(i + 1) * msPerByte, bytes[i]});
    }
    // Overlapping scripts interleave on the line by time.
    std::stable_sort(q.begin(), q.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
}

std::vector<std::string> RecordingSerialLibrary::callsWithout(const std::string& name) const {
    std::vector<std::string> out;
    // The bracket makes the whole name match, so a call whose name merely begins with it is kept.
    const std::string prefix = name + "(";
    for (const std::string& c : calls_) {
        if (c.rfind(prefix, 0) != 0) {
            out.push_back(c);
        }
    }
    return out;
}

int RecordingSerialLibrary::rateCode(int port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? PortState{}.rateCode : it->second.rateCode;
}

int RecordingSerialLibrary::mode(int port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? PortState{}.mode : it->second.mode;
}

std::uint32_t RecordingSerialLibrary::writeTimeout(int port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.writeTimeout;
}

long RecordingSerialLibrary::lineRate(int port) const {
    return Global::CodeToBaud(rateCode(port));
}

int RecordingSerialLibrary::lineParity(int port) const {
    switch (mode(port) & kParityMask) {
    case kParityOdd:
        return 1;
    case kParityEven:
        return 2;
    default:
        return 0;
    }
}

// Includes bytes still to come; readableBytes counts those due by now.
std::size_t RecordingSerialLibrary::pendingBytes(int port) const {
    auto it = arrivals_.find(port);
    return it == arrivals_.end() ? 0 : it->second.size();
}

std::size_t RecordingSerialLibrary::readableBytes(int port) const {
    auto it = arrivals_.find(port);
    if (it == arrivals_.end()) {
        return 0;
    }
    const double now = static_cast<double>(time_.now());
    return static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                  [now](const Arrival& a) { return a.at <= now; }));
}

void RecordingSerialLibrary::dropArrived(int port) {
    auto it = arrivals_.find(port);
    if (it == arrivals_.end()) {
        return;
    }
    const double now = static_cast<double>(time_.now());
    auto& q = it->second;
    // Stopping at the first future byte is enough because the queue is sorted by time.
    while (!q.empty() && q.front().at <= now) {
        q.pop_front();
    }
}

int RecordingSerialLibrary::sio_open(int port) {
    log(call("sio_open", {port}));
    // Checked before presence, so a scripted result also holds for an absent port; the port is not
    // opened then.
    if (const int* f = failure("sio_open", port)) {
        return *f;
    }
    if (!present_.contains(port) || open_.contains(port)) {
        return -1;
    }
    // What the line carried before the port was opened is not seen.
    dropArrived(port);
    open_.insert(port);
    return 0;
}

int RecordingSerialLibrary::sio_close(int port) {
    log(call("sio_close", {port}));
    // The port is closed ahead of the failure check, so a close scripted to fail still closes it.
    // Bytes due later stay queued and can be read if the port is open again by then.
    if (open_.erase(port) > 0) {
        dropArrived(port);
    }
    if (const int* f = failure("sio_close", port)) {
        return *f;
    }
    return 0;
}

int RecordingSerialLibrary::sio_ioctl(int port, int rateCode, int mode) {
    log(call("sio_ioctl", {port, rateCode, mode}));
    if (const int* f = failure("sio_ioctl", port)) {
        return *f;
    }
    // A refused call stores nothing, so the earlier rate and mode stay in force.
    if (!open_.contains(port) || Global::CodeToBaud(rateCode) < 0) {
        return -1;
    }
    ports_[port].rateCode = rateCode;
    ports_[port].mode = mode;
    return 0;
}

// The mode goes into the log text and is not kept as state; the answer just says whether the port
// is open. sio_DTR and sio_RTS work the same way.
int RecordingSerialLibrary::sio_flowctrl(int port, int mode) {
    log(call("sio_flowctrl", {port, mode}));
    if (const int* f = failure("sio_flowctrl", port)) {
        return *f;
    }
    return open_.contains(port) ? 0 : -1;
}

int RecordingSerialLibrary::sio_DTR(int port, int state) {
    log(call("sio_DTR", {port, state}));
    if (const int* f = failure("sio_DTR", port)) {
        return *f;
    }
    return open_.contains(port) ? 0 : -1;
}

int RecordingSerialLibrary::sio_RTS(int port, int state) {
    log(call("sio_RTS", {port, state}));
    if (const int* f = failure("sio_RTS", port)) {
        return *f;
    }
    return open_.contains(port) ? 0 : -1;
}

long RecordingSerialLibrary::sio_getbaud(int port) {
    log(call("sio_getbaud", {port}));
    if (const int* f = failure("sio_getbaud", port)) {
        return *f;
    }
    // The override beats the configured rate but not a scripted failure. The port need not be
    // open.
    if (baudOverride_) {
        return *baudOverride_;
    }
    return Global::CodeToBaud(rateCode(port));
}

int RecordingSerialLibrary::sio_read(int port, std::uint8_t* buf, int len) {
    log(call("sio_read", {port, len}));
    if (const int* f = failure("sio_read", port)) {
        return *f;
    }
    if (!open_.contains(port)) {
        return -1;
    }
    auto& q = arrivals_[port];
    const double now = static_cast<double>(time_.now());
    // With len 256 and readLimit_ 8, one call hands out at most 8 bytes; a limit of 0 means no
    // cap. Nothing waits here: with no byte due the result is 0.
    const int limit = readLimit_ > 0 ? std::min(len, readLimit_) : len;
    int n = 0;
    while (n < limit && !q.empty() && q.front().at <= now) {
        buf[n++] = q.front().byte;
        q.pop_front();
    }
    return n;
}

int RecordingSerialLibrary::sio_write(int port, const std::uint8_t* buf, int len) {
    log(call("sio_write", {port, len}));
    if (const int* f = failure("sio_write", port)) {
        return *f;
    }
    if (!open_.contains(port) || len < 0) {
        return -1;
    }
    ByteArray bytes(buf, buf + len);
    // Noted before the responder runs, so a timeout it changes or time it lets pass does not alter
    // this entry.
    writes_.push_back({port, bytes, writeTimeout(port), time_.now()});
    if (auto it = responders_.find(port); it != responders_.end() && it->second) {
        it->second(bytes);
    }
    return len;
}

int RecordingSerialLibrary::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) {
    log(call("sio_SetWriteTimeouts", {port, totalTimeoutMs}));
    // Stored ahead of the failure check and for closed ports too, so unlike in sio_ioctl a call
    // scripted to fail still takes effect.
    ports_[port].writeTimeout = totalTimeoutMs;
    if (const int* f = failure("sio_SetWriteTimeouts", port)) {
        return *f;
    }
    return 0;
}

int RecordingSerialLibrary::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) {
    log(call("sio_GetWriteTimeouts", {port}));
    // Filled in before the failure check, so the caller gets the stored value, or 0 if none was
    // set, even along with a scripted error.
    totalTimeoutMs = writeTimeout(port);
    if (const int* f = failure("sio_GetWriteTimeouts", port)) {
        return *f;
    }
    return 0;
}

} // namespace tq80::testkit
