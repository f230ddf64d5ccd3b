#pragma once

// What the window must show after a reply, worked out apart from the request
// engine: its own CRC, its own copy of the decode table and its own tenths
// text. The decoder harness and the soaks hold the real window to it.
//
// The rules: a reply is taken whole as the bytes gathered since the last
// take; one of fewer than three bytes or with a bad CRC changes nothing and
// is not logged; a valid one is logged, and unless it is an exception reply
// (function code with its high bit set) each register it carries, before its
// CRC and within its byte count, goes into the next field of its code's row.

#include "modbus/Codec.h"
#include "platform/SerialLibrary.h"
#include "requests/WindowFields.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq80::fuzz {

inline std::uint16_t ReferenceCrc(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

inline bool ReferenceFrameOk(const ByteArray& f) {
    if (f.size() < 3) {
        return false;
    }
    const std::uint16_t crc = ReferenceCrc(f.data(), f.size() - 2);
    return f[f.size() - 2] == (crc & 0xFF) && f[f.size() - 1] == (crc >> 8);
}

inline ByteArray WithReferenceCrc(ByteArray f) {
    const std::uint16_t crc = ReferenceCrc(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

enum class ReferenceRule { Temperature, Offset, Word, Position, SensorType };

struct ReferenceRow {
    ReferenceRule rule;
    std::vector<std::string> fields;
};

// The decode table, code by code; nullopt for codes whose replies are only
// logged.
inline std::optional<ReferenceRow> ReferenceDecodeRow(std::int32_t kind) {
    using R = ReferenceRule;
    const std::vector<std::string> temps = {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"};
    const std::vector<std::string> offsets = {"just1", "just2", "just3", "just4",
                                              "just5", "just6", "just7", "just8"};
    switch (kind) {
    case 2:
    case 3:
    case 4:
    case 5:
        return ReferenceRow{R::Temperature, {temps[static_cast<std::size_t>(kind - 2)]}};
    case 6:
        return ReferenceRow{R::Temperature, temps};
    case 8:
        return ReferenceRow{R::Temperature, {"NtcTemp"}};
    case 9:
        return ReferenceRow{R::Word, {"fhGPRSaddr"}};
    case 10:
        return ReferenceRow{R::Position, {"bt"}};
    case 11:
    case 12:
    case 13:
    case 14:
        return ReferenceRow{R::Temperature, {temps[static_cast<std::size_t>(kind - 11 + 4)]}};
    case 15:
        return ReferenceRow{R::Word, {"random_ID"}};
    case 20:
        return ReferenceRow{R::SensorType, {"Array_type_CH1"}};
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
        return ReferenceRow{R::Offset, {offsets[static_cast<std::size_t>(kind - 31)]}};
    case 39:
        return ReferenceRow{R::Offset, offsets};
    case 50:
        return ReferenceRow{R::Position, {"usart_stop"}};
    case 51:
        return ReferenceRow{R::Position, {"usart_PS"}};
    default:
        return std::nullopt;
    }
}

// Every code of the decode table.
inline const std::vector<std::int32_t>& ReferenceDecodeCodes() {
    static const std::vector<std::int32_t> codes = {2,  3,  4,  5,  6,  8,  9,  10, 11,
                                                    12, 13, 14, 15, 20, 31, 32, 33, 34,
                                                    35, 36, 37, 38, 39, 50, 51};
    return codes;
}

inline const std::vector<std::string>& ReferenceTextFields() {
    static const std::vector<std::string> fields = {
        "CH1",   "CH2",     "CH3",   "CH4",        "CH5",      "CH6",   "CH7",
        "CH8",   "NtcTemp", "just1", "just2",      "just3",    "just4", "just5",
        "just6", "just7",   "just8", "fhGPRSaddr", "random_ID"};
    return fields;
}

// The device-setting lists and how many entries each holds.
inline const std::map<std::string, int>& ReferenceLists() {
    static const std::map<std::string, int> lists = {
        {"bt", 12}, {"usart_stop", 3}, {"usart_PS", 3}, {"Array_type_CH1", 2}};
    return lists;
}

// v / 10 in its shortest form, by printf rather than integer arithmetic.
inline std::string ReferenceTenthsText(std::int32_t v, char separator) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v) / 10.0);
    std::string s = buf;
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) {
        s.resize(s.size() - 2);
    }
    if (s == "-0") {
        s = "0";
    }
    for (char& c : s) {
        if (c == '.') {
            c = separator;
        }
    }
    return s;
}

// What the reply decoding can touch in the window.
struct WindowState {
    std::map<std::string, std::string> texts;
    std::map<std::string, int> lists;
    float lastValue = 0.0f;
    bool operator==(const WindowState&) const = default;

    static WindowState Of(const WindowFields& w, float lastValue) {
        WindowState s;
        for (const std::string& f : ReferenceTextFields()) {
            s.texts[f] = w.text(f);
        }
        for (const auto& [list, size] : ReferenceLists()) {
            s.lists[list] = w.listPosition(list);
        }
        s.lastValue = lastValue;
        return s;
    }

    // The first difference, for a report; empty when there is none.
    std::string differenceFrom(const WindowState& want) const {
        for (const auto& [f, t] : want.texts) {
            const auto it = texts.find(f);
            if (it == texts.end() || it->second != t) {
                return f + " shows \"" + (it == texts.end() ? "" : it->second) + "\", want \"" + t +
                       "\"";
            }
        }
        for (const auto& [l, p] : want.lists) {
            const auto it = lists.find(l);
            if (it == lists.end() || it->second != p) {
                return l + " at position " + std::to_string(it == lists.end() ? -9 : it->second) +
                       ", want " + std::to_string(p);
            }
        }
        if (lastValue != want.lastValue) {
            return "LastValue " + std::to_string(lastValue) + ", want " +
                   std::to_string(want.lastValue);
        }
        return {};
    }
};

// Applies one taken reply to the state as the engine must; gives whether the
// reply is valid (and so logged). Kind -1 takes nothing.
inline bool ApplyReferenceReply(const ByteArray& reply, std::int32_t kind, char separator,
                                WindowState& state) {
    if (kind == -1 || !ReferenceFrameOk(reply)) {
        return false;
    }
    const auto row = ReferenceDecodeRow(kind);
    if (!row || (reply[1] & 0x80) != 0) {
        return true;
    }
    const std::size_t announced = reply[2];
    for (std::size_t n = 0; n < row->fields.size(); ++n) {
        const std::size_t high = 3 + 2 * n;
        if (high + 1 >= reply.size() - 2 || 2 * (n + 1) > announced) {
            break;
        }
        const std::uint8_t hi = reply[high];
        const std::uint8_t lo = reply[high + 1];
        const std::string& field = row->fields[n];
        const auto value = static_cast<std::int16_t>(hi << 8 | lo);
        switch (row->rule) {
        case ReferenceRule::Temperature:
        case ReferenceRule::Offset:
            state.lastValue = value;
            state.texts[field] = row->rule == ReferenceRule::Temperature && value == -2048
                                     ? "错误"
                                     : ReferenceTenthsText(value, separator);
            break;
        case ReferenceRule::Word:
            state.texts[field] = std::to_string(hi * 256 + lo);
            break;
        case ReferenceRule::Position:
        case ReferenceRule::SensorType: {
            const int position = row->rule == ReferenceRule::Position ? lo : hi * 256 + lo;
            if (position < ReferenceLists().at(field)) {
                // The device's 43000 is never left selected: 9600 instead.
                state.lists[field] = field == "bt" && position == 8 ? 5 : position;
            }
            break;
        }
        }
    }
    return true;
}

// A serial library that passes every call on and keeps a copy of every byte
// that reads took, so that an observer knows exactly what the port object
// gathered between two takes.
class TapLibrary final : public SerialLibrary {
public:
    explicit TapLibrary(SerialLibrary& inner)
        : inner_(inner) {}

    // The bytes read since the last call.
    ByteArray takeRead() {
        ByteArray out;
        out.swap(read_);
        return out;
    }
    std::uint64_t bytesRead() const { return total_; }
    // Sees every write with what the library gave for it.
    std::function<void(const ByteArray& bytes, int result)> onWrite;

    int sio_open(int port) override { return inner_.sio_open(port); }
    int sio_close(int port) override { return inner_.sio_close(port); }
    int sio_ioctl(int port, int rate, int mode) override {
        return inner_.sio_ioctl(port, rate, mode);
    }
    int sio_flowctrl(int port, int mode) override { return inner_.sio_flowctrl(port, mode); }
    int sio_DTR(int port, int state) override { return inner_.sio_DTR(port, state); }
    int sio_RTS(int port, int state) override { return inner_.sio_RTS(port, state); }
    long sio_getbaud(int port) override { return inner_.sio_getbaud(port); }
    int sio_read(int port, std::uint8_t* buf, int len) override {
        const int n = inner_.sio_read(port, buf, len);
        if (n > 0) {
            read_.insert(read_.end(), buf, buf + (n < len ? n : len));
            total_ += static_cast<std::uint64_t>(n);
        }
        return n;
    }
    int sio_write(int port, const std::uint8_t* buf, int len) override {
        const int n = inner_.sio_write(port, buf, len);
        if (onWrite) {
            onWrite(ByteArray(buf, buf + (len > 0 ? len : 0)), n);
        }
        return n;
    }
    int sio_SetWriteTimeouts(int port, std::uint32_t ms) override {
        return inner_.sio_SetWriteTimeouts(port, ms);
    }
    int sio_GetWriteTimeouts(int port, std::uint32_t& ms) override {
        return inner_.sio_GetWriteTimeouts(port, ms);
    }
    std::string portDescription(int port) const override { return inner_.portDescription(port); }

private:
    SerialLibrary& inner_;
    ByteArray read_;
    std::uint64_t total_ = 0;
};

} // namespace tq80::fuzz
