// The fault soak in virtual time: more than ten thousand clicks through the
// real window, its cComm and its request engine, against the device model on
// the recording serial library, with faults put on the replies on their way
// back. Every reply the window takes is held to the reference decoding,
// every reply that carried the device's registers to the device's values,
// and every faulty one must leave the fields as the click left them.

#include "SoakMix.h"

#include "platform/Platform.h"
#include "testkit/AttachedDevice.h"
#include "testkit/Fakes.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"

#include <QAbstractButton>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

namespace tq80::soak {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. That test sits in a
// nested #if because a preprocessor without __has_feature could not parse the call, even behind a
// defined() on the same line.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using fuzz::ApplyReferenceReply;
using fuzz::ReferenceFrameOk;
using testkit::AttachedDevice;

// The values double as indexes, so None must stay 0 and Count last: chooseFault draws from 1 to
// Count - 1, and the tallies and kFaultNames are sized by Count.
enum class Fault {
    None,
    BadCrc,
    Truncate,
    Exception,
    Noise,
    Silence,
    SplitMerged, // a pause that ends the burst but comes before the reply timer
    SplitApart,  // a pause past the reply timer: two takes
    Late,        // the reply starts long after the reply timer would have fired
    Vanish,      // the device goes away in the middle of its reply
    Count,
};

// In the order of Fault. A name left out would shift the ones after it and leave a null pointer at
// the end, which the test's summary would then read as a string.
constexpr std::array<const char*, static_cast<std::size_t>(Fault::Count)> kFaultNames = {
    "none",    "bad-crc",      "truncate",    "exception", "noise",
    "silence", "split-merged", "split-apart", "late",      "vanish"};

// Faults after which no take may equal the reply the device sent. Silence belongs with them but is
// tested beside this call in checkOutcome, because it has a stricter check of its own first.
bool dropsTheReply(Fault f) {
    return f == Fault::BadCrc || f == Fault::Truncate || f == Fault::Noise ||
           f == Fault::SplitApart || f == Fault::Vanish;
}

struct Counts {
    int requests = 0;
    // These clicks are counted in requests too, but not in faults, so the faults add up to
    // requests less whileAway.
    int whileAway = 0;
    std::array<int, static_cast<std::size_t>(Fault::Count)> faults{};
    int takes = 0;
    int validTakes = 0;
    int deviceValuesChecked = 0;
    int crcCoincidences = 0;
    int mismatches = 0;
};

// Drives one window through a long run, one request at a time. oneRequest picks the fault and
// clicks; while virtual time advances, onReply spoils the device's reply and onTake replays each
// take on the reference; then the outcome and the message boxes are checked. Every random choice
// comes from the one seed, so an added or removed draw changes all the requests after it.
class VirtualSoak {
public:
    // Requests made before resident memory is first measured. A run must be longer than this, or
    // rssAfterWarmUp_ stays 0.
    static constexpr int kWarmUp = 1000;

    explicit VirtualSoak(std::uint32_t seed)
        : serial_(time_, {1})
        , tap_(serial_)
        , platform_{tap_,
                    time_,
                    events_,
                    boxes_,
                    settings_,
                    shell_,
                    [this] { return std::unique_ptr<Timer>(time_.createTimer()); },
                    "tq80"}
        , model_(seed)
        , device_(serial_, time_, 1, model_)
        , rng_(seed) {
        // Stored before the window is built, so that the value is there whichever step of its
        // start reads the settings.
        settings_.setValue("tq80", "Config", "Baudrate", "5");
        window_ = std::make_unique<frmMain>(platform_);
        // The monitor reaches its bound early, so that its memory is flat
        // for most of the run.
        window_->setMonitorBound({20'000, 15'000});
        window_->Load();
        click("cmdOpenPort");
        // Connected only once the window is built and loaded: onTake expects the engine to have
        // read the bytes already and fetches from tap_ what was read.
        window_->timer1().tick.connect([this] { onTake(); });
        device_.fault = [this](AttachedDevice::Delivery& d) { onReply(d); };
    }

    // All requests share one window and one device, so whatever one request leaves behind is the
    // starting point of the next.
    Counts run(int requests) {
        for (int i = 0; i < requests; ++i) {
            if (i == kWarmUp) {
                rssAfterWarmUp_ = ResidentKiB();
            }
            oneRequest();
        }
        rssAtEnd_ = ResidentKiB();
        return counts_;
    }

    long rssAfterWarmUp() const { return rssAfterWarmUp_; }
    long rssAtEnd() const { return rssAtEnd_; }
    std::uint64_t virtualMs() const { return time_.now(); }
    const testkit::RecordingSerialLibrary& serial() const { return serial_; }
    const testkit::RecordingMessageBoxes& boxes() const { return boxes_; }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double pickMs(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }

    // ASSERT_NE only leaves this function, so after a missing button the test is marked failed but
    // the caller goes on. A disabled button ignores click(), which oneRequest notices as a missing
    // write.
    void click(const std::string& name) {
        auto* b = window_->findChild<QAbstractButton*>(QString::fromStdString(name));
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }

    // Counts every mismatch but prints only the first ten, so that one broken rule does not flood
    // the log over thousands of requests. The test checks the full count at the end.
    void mismatch(const std::string& what) {
        if (++counts_.mismatches <= 10) {
            ADD_FAILURE() << "request " << counts_.requests << " ("
                          << kFaultNames[static_cast<std::size_t>(fault_)] << ", kind "
                          << window_->engine().RequestKind << "): " << what;
        }
    }

    // The device's state drifts between requests, so that every read has
    // something new to show.
    void changeTheDevice() {
        // Must run before the click and not again until the checks are done: ExpectedFromDevice
        // reads the model after the reply was taken, so a change in between would look like a
        // wrong value.
        for (int ch = 1; ch <= 8; ++ch) {
            // One draw of twenty settles the channel's case: 0 sets the sensor error, 1 takes a
            // temperature from the whole 16-bit range, 2 takes -2048, and the other seventeen an
            // ordinary one. The error flag is written each time, so an earlier error is cleared
            // again.
            const int r = pick(0, 19);
            model_.setSensorError(ch, r == 0);
            model_.setTemperature(ch, static_cast<std::int16_t>(r == 1   ? pick(-32768, 32767)
                                                                : r == 2 ? -2048
                                                                         : pick(-500, 1500)));
            if (pick(0, 9) == 0) {
                model_.setOffset(ch, static_cast<std::int16_t>(pick(-128, 127)));
            }
        }
        model_.setModuleTemperature(static_cast<std::int16_t>(pick(-400, 1200)));
        model_.setSensorType(static_cast<std::uint16_t>(pick(0, 1)));
    }

    // 40 of 100 requests get no fault; the other 60 are shared evenly by nine faults, about 6.7%
    // each. Over 10,500 requests that is some 700 of each, well above the 300 the test asks for.
    Fault chooseFault() {
        if (pick(0, 99) < 40) {
            return Fault::None;
        }
        return static_cast<Fault>(pick(1, static_cast<int>(Fault::Count) - 1));
    }

    ByteArray noise(std::size_t n) {
        ByteArray b(n);
        for (auto& x : b) {
            x = static_cast<std::uint8_t>(pick(0, 255));
        }
        return b;
    }

    // The device's reply on its way back: the chosen fault happens to it.
    void onReply(AttachedDevice::Delivery& d) {
        // Kept before the fault touches the bytes, so that onTake can tell whether the device's
        // own reply came through. It stays empty when no reply was sent, which is how checkOutcome
        // knows that nobody answered.
        deviceReply_ = d.bytes;
        const std::size_t n = d.bytes.size();
        // A position from 1 to n - 1, so that a cut or a pause leaves at least one byte on each
        // side.
        const auto inside = [&] {
            return static_cast<std::size_t>(pick(1, static_cast<int>(n) - 1));
        };
        const double charMs = model_.lineSettings().charTimeMs();
        switch (fault_) {
        case Fault::None:
        case Fault::Count:
            break;
        case Fault::BadCrc:
            // Flips a single bit anywhere in the frame, the CRC bytes included. A CRC catches any
            // single flipped bit, so this reply cannot pass by chance.
            d.bytes[static_cast<std::size_t>(pick(0, static_cast<int>(n) - 1))] ^=
                static_cast<std::uint8_t>(1u << pick(0, 7));
            break;
        case Fault::Truncate:
            d.bytes.resize(inside());
            break;
        case Fault::Exception:
            // Builds a well-formed refusal in place of the reply: same station, function code with
            // the top bit set (0x03 becomes 0x83), one exception code and a fresh CRC. It must
            // therefore be taken, unlike the other damaged replies.
            d.bytes =
                fuzz::WithReferenceCrc({d.bytes[0], static_cast<std::uint8_t>(d.bytes[1] | 0x80),
                                        static_cast<std::uint8_t>(std::array{
                                            1, 2, 3, 4, 6}[static_cast<std::size_t>(pick(0, 4))])});
            break;
        case Fault::Noise:
            // Four kinds of noise: random bytes instead of the reply, zeros after it, random bytes
            // before it, or random bytes after it.
            switch (pick(0, 3)) {
            case 0:
                d.bytes = noise(static_cast<std::size_t>(pick(1, 12)));
                break;
            case 1:
                // A glitch at the end of the burst reads as zero bytes, which
                // leave the CRC check passing.
                d.bytes.insert(d.bytes.end(), static_cast<std::size_t>(pick(1, 4)), 0x00);
                break;
            case 2: {
                const ByteArray before = noise(static_cast<std::size_t>(pick(1, 8)));
                d.bytes.insert(d.bytes.begin(), before.begin(), before.end());
                break;
            }
            default: {
                const ByteArray after = noise(static_cast<std::size_t>(pick(1, 8)));
                d.bytes.insert(d.bytes.end(), after.begin(), after.end());
                break;
            }
            }
            break;
        case Fault::Silence:
            // deviceReply_ still holds what the device sent, so the request counts as answered
            // although nothing reaches the window.
            d.bytes.clear();
            break;
        case Fault::SplitMerged:
            d.gapAt = inside();
            d.gapAfter = pickMs(150, 270);
            break;
        case Fault::SplitApart:
            d.gapAt = inside();
            d.gapAfter = pickMs(700, 1500);
            break;
        case Fault::Late:
            d.startMs += pickMs(600, 2000);
            break;
        case Fault::Vanish: {
            // Aims at the middle of a randomly chosen character. For a reply of 7 characters of 1
            // ms each, the latest moment is 6.5 ms after the start, before the last one ends at 7
            // ms, so the reply is never complete. The cast to whole milliseconds only moves it
            // earlier.
            const double at =
                d.startMs + (static_cast<double>(pick(0, static_cast<int>(n) - 1)) + 0.5) * charMs;
            time_.at(static_cast<std::uint64_t>(at), [this] {
                // vanished_ is set when the moment comes, not when the fault is chosen: a request
                // that gets no reply never schedules this, and the port then stays present.
                serial_.setPresent(1, false);
                vanished_ = true;
            });
            break;
        }
        }
    }

    // Just after the engine took a reply.
    void onTake() {
        ByteArray group = tap_.takeRead();
        // The reference is given no more bytes than the engine's receive buffer can hold;
        // otherwise the two would decode different groups.
        if (group.size() > static_cast<std::size_t>(cComm::kRecvBufferSize)) {
            group.resize(cComm::kRecvBufferSize);
        }
        ++counts_.takes;
        const std::int32_t kind = window_->engine().RequestKind;
        // want_ is updated in place, so a second take within the same request builds on the first.
        // An invalid group must leave both the fields and the monitor as they were.
        if (ApplyReferenceReply(group, kind, window_->decimalSeparator(), want_)) {
            ++counts_.validTakes;
            ++validTakesNow_;
            monitorTail_ += "接收: \r\n" + GetHEXString(group) + "\r\n";
            // A refusal is exactly five bytes long. One with zeros behind it can be a valid take
            // without being counted here, and checkBoxes then expects no message for it.
            if (group.size() == 5 && (group[1] & 0x80) != 0) {
                ++refusalsNow_;
            }
        }
        // Stays true once set, however many takes follow. The test for an empty deviceReply_ keeps
        // an empty take from passing as the reply of a device that sent none.
        deviceReplyTaken_ = deviceReplyTaken_ || (!deviceReply_.empty() && group == deviceReply_);
        const WindowState got = WindowState::Of(*window_, window_->engine().LastValue);
        if (const std::string diff = got.differenceFrom(want_); !diff.empty()) {
            mismatch("after taking " + GetHEXString(group) + ": " + diff);
        }
    }

    bool settled() {
        return !window_->timer1().isActive() && !window_->comm()->Receiving() &&
               serial_.pendingBytes(1) == 0;
    }

    void oneRequest() {
        const Click& c = SoakClicks()[static_cast<std::size_t>(
            pick(0, static_cast<int>(SoakClicks().size()) - 1))];
        // Chosen before the click, because onReply looks at fault_ when the reply is on its way.
        fault_ = chooseFault();
        changeTheDevice();
        // Of 25 draws, one addresses station 0, one station 2, and the remaining 23 station 1, so
        // about 8% of requests go to a station that does not answer.
        const int station = pick(0, 24);
        window_->setText("Slaveaddr", station == 0 ? "0" : station == 1 ? "2" : "1");
        PrepareClick(*window_, c, rng_);

        deviceReply_.clear();
        deviceReplyTaken_ = false;
        validTakesNow_ = 0;
        refusalsNow_ = 0;
        const std::size_t writesBefore = serial_.writes().size();
        click(c.control);
        ++counts_.requests;
        ++counts_.faults[static_cast<std::size_t>(fault_)];
        // Taken after the click and before time moves on, so that whatever the click itself did to
        // the fields is part of the baseline and not mistaken for the effect of a reply.
        const WindowState afterClick = WindowState::Of(*window_, window_->engine().LastValue);
        want_ = afterClick;
        if (serial_.writes().size() != writesBefore + 1) {
            mismatch("the click did not write one frame");
            return;
        }
        const ByteArray frame = serial_.writes().back().bytes;
        // The text this request should add to the monitor; onTake appends a piece for each valid
        // take. Only the end of the monitor is compared, because its bound removes older text.
        monitorTail_ = "发送: \r\n" + GetHEXString(frame) + "\r\n";

        time_.advance(500);
        // The limit of 5000 ms of virtual time turns a receive that never finishes into a reported
        // mismatch instead of an endless loop.
        if (!time_.advanceUntil([this] { return settled(); }, 5000)) {
            mismatch("the line did not settle");
        }
        QCoreApplication::processEvents();
        serial_.clearCalls();

        const std::string monitor = window_->text("txtMonitor");
        if (!monitor.ends_with(monitorTail_)) {
            mismatch("the monitor ends \"" +
                     monitor.substr(monitor.size() - std::min<std::size_t>(monitor.size(), 200)) +
                     "\", want \"" + monitorTail_ + "\"");
        }
        // The order matters: checkBoxes compares against vanished_ and empties the list of boxes,
        // and comeBack then resets the flag and counts only the boxes its own clicks raise.
        checkOutcome(c, afterClick);
        checkBoxes();

        if (fault_ == Fault::Vanish) {
            comeBack();
        }
    }

    void checkOutcome(const Click& c, const WindowState& afterClick) {
        const bool replied = !deviceReply_.empty();
        const WindowState now = WindowState::Of(*window_, window_->engine().LastValue);
        switch (fault_) {
        case Fault::None:
        case Fault::SplitMerged:
        case Fault::Late:
            if (!replied) {
                break; // a station nobody answers
            }
            if (!deviceReplyTaken_) {
                mismatch("the device's reply " + GetHEXString(deviceReply_) + " was not taken");
            } else if (c.kind != 0 && (deviceReply_[1] & 0x80) == 0) {
                // Only for a read the device did not refuse. The expectation starts from the
                // window as the click left it, so fields the read did not ask for must also be
                // unchanged.
                const WindowState want =
                    ExpectedFromDevice(c.kind, model_, window_->decimalSeparator(), afterClick);
                if (const std::string diff = now.differenceFrom(want); !diff.empty()) {
                    mismatch("against the device: " + diff);
                }
                ++counts_.deviceValuesChecked;
            }
            break;
        case Fault::Exception:
            // The device may have refused by itself with the very same frame, so this checks the
            // number of valid takes and not whether the device's own reply was taken.
            if (replied && validTakesNow_ != 1) {
                mismatch("an exception reply was not logged once");
            }
            if (const std::string diff = now.differenceFrom(afterClick); !diff.empty()) {
                mismatch("an exception reply changed " + diff);
            }
            break;
        case Fault::Silence:
            if (validTakesNow_ != 0) {
                mismatch("something was taken from silence");
            }
            // Silence shares the remaining checks with the dropped replies: no reply taken as the
            // device's, no field changed.
            [[fallthrough]];
        default:
            if (dropsTheReply(fault_) || fault_ == Fault::Silence) {
                if (deviceReplyTaken_) {
                    mismatch("a faulty reply was taken as the device's");
                }
                if (validTakesNow_ > 0) {
                    // A faulty reply that still passed the CRC check (zeros
                    // after it, or a cut whose last two bytes happen to be
                    // the CRC of the rest): it may fill a field only with
                    // the device's true value.
                    counts_.crcCoincidences += validTakesNow_;
                    if (replied && c.kind != 0) {
                        checkNoWrongValue(c.kind, afterClick, now);
                    }
                } else if (const std::string diff = now.differenceFrom(afterClick); !diff.empty()) {
                    mismatch("a dropped reply changed " + diff);
                }
            }
            break;
        }
    }

    // Each valid exception reply taken is told once; a vanished device once.
    void checkBoxes() {
        int refusals = 0;
        int gone = 0;
        for (const auto& box : boxes_.shown) {
            if (box.text.starts_with("设备拒绝了「")) {
                ++refusals;
            } else if (box.text == "串口已断开: COM1 (/dev/virtual1)") {
                ++gone;
            } else {
                mismatch("a message box says " + box.text);
            }
        }
        if (refusals != refusalsNow_) {
            mismatch(std::to_string(refusals) + " refusals shown for " +
                     std::to_string(refusalsNow_) + " exception replies");
        }
        if (gone != (vanished_ ? 1 : 0)) {
            mismatch("the vanished port was told " + std::to_string(gone) + " times");
        }
        boxes_.shown.clear();
    }

    // Judges each field by itself: it may keep its old text or show the true one. If a field was
    // empty and the device holds 25.3, then both an empty field and 25.3 pass, but 2.5 does not. A
    // field missing from either comparison state makes at() throw.
    void checkNoWrongValue(std::int32_t kind, const WindowState& afterClick,
                           const WindowState& now) {
        const WindowState truth =
            ExpectedFromDevice(kind, model_, window_->decimalSeparator(), afterClick);
        for (const auto& [field, text] : now.texts) {
            if (text != afterClick.texts.at(field) && text != truth.texts.at(field)) {
                mismatch("a faulty reply showed " + field + " as \"" + text + "\"");
            }
        }
        for (const auto& [list, position] : now.lists) {
            if (position != afterClick.lists.at(list) && position != truth.lists.at(list)) {
                mismatch("a faulty reply selected " + std::to_string(position) + " in " + list);
            }
        }
    }

    // The window has closed the port of the vanished device; requests meet
    // the closed port. Then the device is back and the user opens it again.
    void comeBack() {
        // Only a device that was replying vanishes.
        const bool vanished = vanished_;
        vanished_ = false;
        if (vanished && window_->comm()->PortOpen()) {
            mismatch("the window shows the vanished port open");
        }
        const int clicks = pick(1, 3);
        for (int i = 0; i < clicks; ++i) {
            const int takesBefore = counts_.takes;
            // The station in the window is left as it was. If the device did not vanish, that
            // station gave no reply, so these clicks must go unanswered too; a station that
            // answers would bring replies while fault_ is still Vanish.
            click("Command8");
            ++counts_.requests;
            ++counts_.whileAway;
            time_.advance(600);
            if (counts_.takes != takesBefore) {
                mismatch("a reply came from a vanished device");
            }
        }
        const long notOpen = std::count_if(boxes_.shown.begin(), boxes_.shown.end(),
                                           [](const auto& b) { return b.text == "串口未打开!"; });
        const long wanted = vanished ? clicks : 0;
        // Compares the total as well as the matching texts, so any other message among them is
        // also a mismatch.
        if (notOpen != wanted || boxes_.shown.size() != static_cast<std::size_t>(wanted)) {
            mismatch("requests to the vanished port were not met with 串口未打开!");
        }
        boxes_.shown.clear();
        // The device must be present again before the port is opened. The close click matters when
        // nothing vanished and the port is still open.
        serial_.setPresent(1, true);
        click("cmdClosePort");
        click("cmdOpenPort");
        if (!window_->comm()->PortOpen()) {
            mismatch("the port did not open again");
        }
        time_.advance(200);
        serial_.clearCalls();
    }

    // The order of these members matters: platform_ is built from the fakes above it, and window_
    // from platform_. Destruction runs the other way, so the window goes before everything it was
    // built on.
    testkit::VirtualTime time_;
    testkit::RecordingSerialLibrary serial_;
    fuzz::TapLibrary tap_;
    testkit::RecordingMessageBoxes boxes_;
    testkit::MemorySettingsStore settings_;
    testkit::RecordingShell shell_;
    testkit::CountingEventPump events_;
    Platform platform_;
    sim::DeviceModel model_;
    AttachedDevice device_;
    std::mt19937 rng_;
    std::unique_ptr<frmMain> window_;

    Fault fault_ = Fault::None;
    ByteArray deviceReply_;
    bool deviceReplyTaken_ = false;
    int refusalsNow_ = 0;
    bool vanished_ = false;
    int validTakesNow_ = 0;
    // What the window should show now: the state after the click, with each take of this request
    // applied by the reference.
    WindowState want_;
    std::string monitorTail_;
    Counts counts_;
    long rssAfterWarmUp_ = 0;
    long rssAtEnd_ = 0;
};

TEST(VirtualSoak, TenThousandRequestsWithFaults) {
    const auto wallStart = std::chrono::steady_clock::now();
    VirtualSoak soak(20240611);
    // The returned count of requests is higher than the number passed in, because the clicks made
    // while the device is away are added to it.
    const Counts c = soak.run(10'500);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    std::string faults;
    int faulted = 0;
    for (std::size_t k = 0; k < c.faults.size(); ++k) {
        faults += std::string(k ? ", " : "") + kFaultNames[k] + " " + std::to_string(c.faults[k]);
        // Index 0 is None and is left out. The sum counts faults chosen, including those for
        // requests that got no reply to spoil.
        faulted += k ? c.faults[k] : 0;
    }
    const long growth = soak.rssAtEnd() - soak.rssAfterWarmUp();
    // The recording library keeps every write for the test's sake; that much
    // of the growth is the rig's, not the window's.
    std::size_t recorded =
        soak.serial().writes().capacity() * sizeof(testkit::RecordingSerialLibrary::Write);
    // An estimate: the reserved bytes of each write plus two pointers' worth for the cost of its
    // heap block.
    for (const auto& w : soak.serial().writes()) {
        recorded += w.bytes.capacity() + 2 * sizeof(void*);
    }
    const long recorderKiB = static_cast<long>(recorded / 1024);
    std::printf(
        "virtual soak: %d requests (%d while the device was away), %d faulted: %s\n"
        "  %d takes, %d valid, %d checked against the device, %d faulty replies passed the CRC\n"
        "  %.0f s of virtual time in %.1f s; resident memory %ld KiB after %d requests, "
        "%ld KiB at the end (%+ld KiB, of which the recorder's log of writes ~%ld KiB)\n",
        c.requests, c.whileAway, faulted, faults.c_str(), c.takes, c.validTakes,
        c.deviceValuesChecked, c.crcCoincidences, soak.virtualMs() / 1000.0, wall,
        soak.rssAfterWarmUp(), VirtualSoak::kWarmUp, soak.rssAtEnd(), growth, recorderKiB);

    EXPECT_EQ(c.mismatches, 0);
    EXPECT_GE(c.requests, 10'000);
    for (std::size_t k = 1; k < c.faults.size(); ++k) {
        EXPECT_GE(c.faults[k], 300) << kFaultNames[k];
    }
    // 25 of the 39 buttons read, about 92% of requests reach the device, and 53% have no fault, a
    // merged split or a late reply: roughly 3,300 of 10,500. The margin is thin, so more write
    // buttons in the mix could bring the count below this bound.
    EXPECT_GE(c.deviceValuesChecked, 3000);
    EXPECT_TRUE(soak.boxes().shown.empty());
    // Under AddressSanitizer freed memory waits in quarantine, so resident
    // memory says nothing there.
    if (!kSanitized) {
        // Allows 4 MiB of growth after the warm-up, once the recorder's share is taken off.
        EXPECT_LT(growth - recorderKiB, 4096) << "resident memory grew";
    }
}

} // namespace
} // namespace tq80::soak
