#pragma once

// tq80ctl in-process against the device model behind a gateway, in virtual
// time: a socket whose far end is the model on the gateway's line.

#include "CtlRig.h"
#include "ctl/link/Socket.h"
#include "modbus/Mbap.h"

#include <deque>

namespace tq80::ctl::test {

// The gateway: each request crosses its line (a character at a time at the
// device's bit rate), the device answers after its turnaround, and the whole
// reply comes back in the connection's framing at once.
class VirtualGateway final : public Socket {
public:
    struct Arrival {
        double at;
        ByteArray bytes;
    };
    // What becomes of one reply on its way: the test may change its bytes,
    // its time, or add arrivals of its own.
    using Fault = std::function<void(std::vector<Arrival>&)>;

    VirtualGateway(testkit::VirtualTime& time, sim::DeviceModel& model, Framing framing)
        : time_(time)
        , model_(model)
        , framing_(framing) {}

    bool connect(const std::string& host, std::uint16_t port, double) override {
        connects.push_back(host + ":" + std::to_string(port));
        if (!refusal.empty()) {
            failure_ = refusal;
            return false;
        }
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    int receive(std::uint8_t* buf, int len) override {
        if (!open_) {
            return -1;
        }
        int n = 0;
        while (n < len && !queue_.empty() && queue_.front().at <= now()) {
            ByteArray& front = queue_.front().bytes;
            const int take = std::min<int>(len - n, static_cast<int>(front.size()));
            std::copy(front.begin(), front.begin() + take, buf + n);
            front.erase(front.begin(), front.begin() + take);
            n += take;
            if (front.empty()) {
                queue_.pop_front();
            }
        }
        if (n == 0 && closeAt && now() >= *closeAt) {
            // Once: a new connection stays up.
            closeAt.reset();
            open_ = false;
            failure_ = "the gateway closed the connection";
            return -1;
        }
        return n;
    }
    int send(const std::uint8_t* buf, int len, double) override {
        if (!open_) {
            return -1;
        }
        const ByteArray wire(buf, buf + len);
        sent.push_back({now(), wire});
        ByteArray rtu = wire;
        std::optional<std::uint16_t> transaction;
        if (framing_ == Framing::Mbap) {
            transaction = mbap::parseHeader(wire)->transaction;
            rtu = mbap::toRtu(wire).value_or(ByteArray{});
        }
        const double charMs = model_.lineSettings().charTimeMs();
        const double requestEnd = now() + charMs * static_cast<double>(rtu.size());
        const auto reply = model_.handleFrame(rtu);
        if (!reply) {
            return len;
        }
        ByteArray back = *reply;
        if (transaction) {
            back = *mbap::fromRtu(*transaction, *reply);
        }
        std::vector<Arrival> arrivals{
            {requestEnd + sim::kTurnaroundMs + charMs * static_cast<double>(reply->size()), back}};
        if (fault) {
            fault(arrivals);
        }
        for (auto& a : arrivals) {
            queue_.push_back(std::move(a));
        }
        std::stable_sort(queue_.begin(), queue_.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        return len;
    }
    Wait waitForInput(double, int) override { return Wait::Unsupported; }
    std::string failure() const override { return failure_; }

    // Hex frame text of what was sent.
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& s : sent) {
            out.push_back(GetHEXString(s.bytes));
        }
        return out;
    }

    std::vector<Arrival> sent;
    std::vector<std::string> connects;
    std::string refusal;           // set: connecting fails with this
    std::optional<double> closeAt; // the gateway closes the connection once, from then on
    Fault fault;

private:
    double now() const { return static_cast<double>(time_.now()); }

    testkit::VirtualTime& time_;
    sim::DeviceModel& model_;
    Framing framing_;
    bool open_ = false;
    std::string failure_;
    std::deque<Arrival> queue_;
};

struct GatewayRig {
    explicit GatewayRig(Framing framing = Framing::Mbap)
        : gateway(rig.time, rig.model, framing) {
        rig.env.socket = &gateway;
    }
    Result run(const std::vector<std::string>& args) { return rig.run(args); }

    Rig rig;
    VirtualGateway gateway;
};

} // namespace tq80::ctl::test
