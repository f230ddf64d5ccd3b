#pragma once

// The latest of everything the poll has learnt, and nothing older: each bus's
// thread writes its stations here under one small lock, and the exporters
// (metrics, the status page, a broker) read a copy. No history is kept; the
// engines that read this are the stores.
//
// A station's temperatures are those of its last good reading only while it
// answers: a station that stops answering has none, so that nothing exports
// a stale value, and a channel in sensor error never has one.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tq80::poller {

enum class StationState {
    Unknown,      // not asked yet
    Ok,           // answers, every channel has a temperature
    SensorError,  // answers, and at least one channel is in sensor error
    NotAnswering, // failed its last request
    Quarantined,  // failed too many rounds in a row: asked only now and then
};
// "unknown", "ok", "sensor error", "not answering", "quarantined".
const char* stateName(StationState state);

// Why a request failed, as the failure counter's reason label names it.
enum class FailureReason { Timeout, Crc, Exception, Short, Port };
constexpr int kFailureReasons = 5;
// "timeout", "crc", "exception", "short", "port".
const char* reasonName(FailureReason reason);

struct StationStatus {
    int station = 0;
    StationState state = StationState::Unknown;
    // Tenths of a degree, channels 1 to 8; empty for a sensor error, and all
    // empty unless the station answers.
    std::array<std::optional<std::int16_t>, 8> tenths{};
    // Empty until it was read, and while the station does not answer.
    std::optional<std::int16_t> moduleTenths;
    // Seconds since the Unix epoch of the last good reading of the
    // temperatures; empty before the first.
    std::optional<double> lastReadingUnixSeconds;
    // The device's random identifier, as last read.
    std::optional<std::uint16_t> identifier;

    std::uint64_t requests = 0;
    std::array<std::uint64_t, kFailureReasons> failures{};
    // The identifier read after the station came back or the line was
    // reopened differed from the one before: replaced or restarted.
    std::uint64_t deviceChanges = 0;
    // Changes whenever anything above does, for exporters that publish
    // only what changed.
    std::uint64_t version = 0;

    bool answers() const { return state == StationState::Ok || state == StationState::SensorError; }
    bool operator==(const StationStatus&) const = default;
};

// The request durations of a bus, as a histogram.
struct DurationHistogram {
    // Upper bounds in seconds; the last bucket (+Inf) is count itself.
    static constexpr std::array<double, 10> kBounds = {0.005, 0.01, 0.025, 0.05, 0.1,
                                                       0.25,  0.5,  1.0,   2.5,  5.0};
    // Cumulative: counts[i] requests took at most kBounds[i].
    std::array<std::uint64_t, kBounds.size()> counts{};
    std::uint64_t count = 0;
    double sumSeconds = 0;

    void add(double seconds);
};

struct BusStatus {
    std::string name;
    // Its port or gateway is open and the last round heard a station.
    bool up = false;
    // Its port or gateway is open: while it is not, no station can answer.
    bool lineOpen = false;
    // How long the last whole round of its stations took.
    std::optional<double> roundSeconds;
    DurationHistogram durations;
    std::vector<StationStatus> stations;
    // The plant's count of changes when this bus last changed.
    std::uint64_t changedAt = 0;
};

class PlantState {
public:
    // The plant's buses and their stations as the config gives them; a bus
    // of the same name keeps what it had (a reload), the others start
    // unknown, and buses no longer named are dropped.
    struct Layout {
        std::string name;
        std::vector<int> stations;
    };
    void setLayout(const std::vector<Layout>& buses);

    // A copy of everything, taken under the lock.
    std::vector<BusStatus> snapshot() const;
    // A copy of the buses changed since the count `seen` (0: every bus), and
    // `seen` set to the count now, for an exporter that wakes at every
    // reading and should not copy the whole plant each time.
    std::vector<BusStatus> changedSince(std::uint64_t& seen) const;

    // Runs f on the bus's status under the lock; false when there is no bus
    // of that name. f must be quick: it holds up every reader. The change
    // hook runs after, outside the lock.
    template <typename F> bool update(const std::string& bus, F&& f) {
        bool found = false;
        {
            std::lock_guard lock(mutex_);
            for (BusStatus& b : buses_) {
                if (b.name == bus) {
                    f(b);
                    b.changedAt = ++changes_;
                    found = true;
                    break;
                }
            }
        }
        if (found && changed_) {
            changed_();
        }
        return found;
    }

    // Called on the updating bus's thread after each update, for an exporter
    // that publishes as soon as a reading is in (a broker). Set before any
    // bus polls; it must not block and must not call update.
    void onChange(std::function<void()> hook) { changed_ = std::move(hook); }

private:
    std::function<void()> changed_;
    mutable std::mutex mutex_;
    std::vector<BusStatus> buses_;
    std::uint64_t changes_ = 0;
};

} // namespace tq80::poller
