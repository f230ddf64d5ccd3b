#pragma once

// A gateway that misbehaves on cue, in virtual time: the device model sits
// on its line, and a script says, request by request, what comes back on the
// connection and when: late, dripped a byte at a time, after frames of other
// transactions, as the gateway's own exception, spoiled, or not at all.

#include "ctl/link/Link.h"
#include "modbus/Codec.h"
#include "modbus/Mbap.h"
#include "sim/DeviceModel.h"
#include "testkit/TimedSocket.h"
#include "testkit/VirtualTime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq80::testkit {

class HostileGateway final : public TimedSocket {
public:
    struct Answer {
        // From the request's arrival to the reply's first byte; unset: the
        // device's own time on a line at its bit rate.
        std::optional<double> afterMs;
        // 0: the reply in one piece; else one byte every msPerByte.
        double msPerByte = 0;
        bool silent = false;
        // The gateway answers with its own exception instead of the device.
        std::optional<std::uint8_t> gatewayException;
        // Frames of other transactions (Modbus TCP) before the reply.
        int foreignFrames = 0;
        // Changes the reply's bytes as framed for the connection.
        std::function<void(ByteArray&)> spoil;
    };
    // What becomes of request n (1 for the first sent), in its RTU form.
    using Script = std::function<Answer(int n, const ByteArray& request)>;

    HostileGateway(VirtualTime& time, sim::DeviceModel& model, ctl::Framing framing)
        : TimedSocket(time)
        , model_(model)
        , framing_(framing) {}

    int send(const std::uint8_t* buf, int len, double) override {
        if (!open_) {
            return -1;
        }
        const ByteArray wire(buf, buf + len);
        sent.push_back({now(), wire});
        const bool mbap = framing_ == ctl::Framing::Mbap;
        std::uint16_t transaction = 0;
        ByteArray rtu = wire;
        if (mbap) {
            transaction = mbap::parseHeader(wire)->transaction;
            rtu = mbap::toRtu(wire).value_or(ByteArray{});
        }
        const Answer a = script ? script(static_cast<int>(sent.size()), rtu) : Answer{};
        std::optional<ByteArray> reply = model_.handleFrame(rtu);
        if (a.gatewayException && rtu.size() >= 2) {
            ByteArray e{rtu[0], static_cast<std::uint8_t>(rtu[1] | 0x80), *a.gatewayException};
            reply = AppendCRC(e);
        }
        if (a.silent || !reply) {
            return len;
        }
        const double charMs = model_.lineSettings().charTimeMs();
        const double start =
            now() + a.afterMs.value_or(charMs * static_cast<double>(rtu.size() + reply->size()) +
                                       sim::kTurnaroundMs);
        ByteArray back;
        for (int k = 0; mbap && k < a.foreignFrames; ++k) {
            const auto other =
                mbap::fromRtu(static_cast<std::uint16_t>(transaction + 0x1000 + k), *reply);
            back.insert(back.end(), other->begin(), other->end());
        }
        ByteArray ours = mbap ? *mbap::fromRtu(transaction, *reply) : *reply;
        if (a.spoil) {
            a.spoil(ours);
        }
        back.insert(back.end(), ours.begin(), ours.end());
        for (std::size_t i = 0; i < back.size(); ++i) {
            arrivals.emplace(start + a.msPerByte * static_cast<double>(i), back[i]);
        }
        return len;
    }
    std::string failure() const override { return {}; }

    struct Sent {
        double at;
        ByteArray bytes;
    };
    std::vector<Sent> sent;
    Script script;

private:
    sim::DeviceModel& model_;
    ctl::Framing framing_;
};

} // namespace tq80::testkit
