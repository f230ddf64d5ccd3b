// The fault soak in real time: the real window (offscreen) on the real serial
// layer against tq80sim on pseudo-terminals, the simulators putting faults on
// their replies, for a given time. Several windows run side by side in one
// event loop, each against its own simulator, to fit more requests in.
//
// Each window's requests also go to a shadow device model set up like its
// simulator, so the true reply to every request is known. Every reply the
// window takes is held to the reference decoding; a take that is the true
// reply must show the shadow device's values. A request that never finishes
// is a hang; resident memory is measured after a warm-up and at the end.
//
//   soak_realtime [--seconds N] [--windows K] [--fault-rate P] [--faults LIST]
//                 [--seed S] [--max-growth-kib KIB] [--max-heap-growth-kib KIB]
//
// Resident memory may grow by 8 MiB and the allocator's bytes in use by
// 2 MiB between the end of the warm-up (a fifth of the run, at most a minute)
// and the end.
//
// Exit status 0 when nothing broke, 1 otherwise, 2 for a bad command line.

#include "SoakMix.h"

#include "platform/qt/QtPlatform.h"
#include "serial/qt/QtSerialLibrary.h"
#include "sim/FaultPlan.h"
#include "sim/SimOptions.h"
#include "testkit/Fakes.h"
#include "testkit/SimProcess.h"
#include "testkit/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace tq80::soak {
namespace {

// What a run uses when the command line is silent. parseArgs overwrites the fields one at a time
// and checks the ranges only once the whole command line has been read.
struct Options {
    int seconds = 300;
    int windows = 8;
    double faultRate = 0.3;
    std::uint32_t seed = 1;
    long maxGrowthKiB = 8192;
    long maxHeapGrowthKiB = 2048;
    // Stays text because the Rig puts it on the command line that both the simulator and the
    // shadow are set up from.
    std::string faults = "bad-crc,truncate,exception,noise,silence,split,late,vanish";
};

// Takes the arguments in pairs of name and value. An unknown name, a missing value or a number
// with something after it gives nullopt, which main turns into the usage text and status 2. When a
// name is given twice, the later value wins.
std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Tested before the name is looked at, so a last argument without a value is refused
        // whatever it says.
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string v = argv[++i];
        char* end = nullptr;
        if (a == "--seconds") {
            o.seconds = static_cast<int>(std::strtol(v.c_str(), &end, 10));
        } else if (a == "--windows") {
            o.windows = static_cast<int>(std::strtol(v.c_str(), &end, 10));
        } else if (a == "--fault-rate") {
            o.faultRate = std::strtod(v.c_str(), &end);
        } else if (a == "--seed") {
            o.seed = static_cast<std::uint32_t>(std::strtoul(v.c_str(), &end, 10));
        } else if (a == "--max-growth-kib") {
            o.maxGrowthKiB = std::strtol(v.c_str(), &end, 10);
        } else if (a == "--max-heap-growth-kib") {
            o.maxHeapGrowthKiB = std::strtol(v.c_str(), &end, 10);
        } else if (a == "--faults") {
            // Parsed here just to refuse a bad list early; the text itself is what gets kept. The
            // continue below is needed because no number was read, so end is still null and must
            // not reach the check after the chain.
            if (!sim::parseFaultList(v)) {
                return std::nullopt;
            }
            o.faults = v;
            continue;
        } else {
            return std::nullopt;
        }
        // strtol and its relatives leave end at the first character they did not use. "12x" stops
        // at the x and is refused; "abc" and an empty value leave end at the start and are refused
        // too.
        if (end == v.c_str() || *end != '\0') {
            return std::nullopt;
        }
    }
    if (o.seconds < 1 || o.windows < 1 || o.windows > 16 || o.faultRate < 0 || o.faultRate > 1) {
        return std::nullopt;
    }
    return o;
}

// The simulator's device: known values on every channel, one sensor error.
std::vector<std::string> deviceArgs() {
    // The simulator and the shadow are both configured from this list, so a value changed here
    // changes on both sides and the comparison in onTake still holds. Channel 3 has a temperature
    // as well as the sensor error.
    return {"--temp",   "1=25.3", "--temp",        "2=-3.5", "--temp",         "3=0",
            "--temp",   "4=100",  "--temp",        "5=-40",  "--temp",         "6=850",
            "--temp",   "7=-0.1", "--temp",        "8=1200", "--sensor-error", "3",
            "--offset", "2=1.5",  "--module-temp", "31.5"};
}

// One instance in main, shared by the rigs through a reference. They run in the same event loop,
// so the counts need no locking. A hang goes through fail() as well, so it adds one to hangs and
// one to mismatches.
struct Totals {
    int requests = 0;
    int takes = 0;
    int validTakes = 0;
    int deviceValuesChecked = 0;
    int trueRepliesMissed = 0;
    int reopened = 0;
    int mismatches = 0;
    int hangs = 0;
};

// One window with its simulator, shadow device and user. Two things drive it: main's timer calls
// step(), which clicks and waits, and the window's timer1 calls onTake(), which checks what the
// window made of the bytes. A request goes from Idle to Waiting and back; a lost port goes from
// Idle to Reopening, then back to Idle or, after 5 s, to Done.
class Rig {
public:
    enum class State { Idle, Waiting, Reopening, Done };

    // When the simulator does not come up, the constructor returns early with window_ still null.
    // ready() reports that, and the caller must ask before stepping the rig.
    Rig(int index, const Options& o, const std::string& logPath, Totals& totals)
        : index_(index)
        , totals_(totals)
        , rng_(o.seed + static_cast<std::uint32_t>(index)) {
        std::vector<std::string> args = deviceArgs();
        // Seed plus index gives the windows different but repeatable runs: with --seed 1 and 8
        // windows the seeds are 1 to 8. The same number seeds rng_, which chooses the clicks.
        const std::string seed = std::to_string(o.seed + static_cast<std::uint32_t>(index));
        const std::vector<std::string> faults = {"--fault-rate", std::to_string(o.faultRate),
                                                 "--faults",     o.faults,
                                                 "--seed",       seed,
                                                 "--log",        logPath};
        args.insert(args.end(), faults.begin(), faults.end());
        sim_ = std::make_unique<testkit::SimProcess>(TQ80SIM_PATH, args);
        if (!sim_->ready()) {
            return;
        }
        // The shadow: the same device, from the same command line and seed.
        std::vector<std::string> shadowArgs = args;
        shadowArgs.insert(shadowArgs.end(), {"--link", sim_->link()});
        const auto parsed = sim::parseOptions(shadowArgs);
        // The seed can be read without a test because --seed is among the arguments put together
        // above.
        shadow_ = std::make_unique<sim::DeviceModel>(*parsed.options->seed);
        parsed.options->configure(*shadow_);

        // The map has one entry, the simulator's link, which the rest of the rig addresses as port
        // 1.
        serial_ = std::make_unique<QtSerialLibrary>(PortMap({sim_->link()}));
        // The tap sits between the window and the real serial layer. The platform below is given
        // the tap rather than serial_, otherwise the shadow would see no requests and onTake would
        // have no bytes to judge.
        tap_ = std::make_unique<fuzz::TapLibrary>(*serial_);
        // Runs on the window's writes. A frame goes to the shadow only when it was written in
        // full, since a partly written one is no whole request for the simulator either. When the
        // shadow gives no answer, trueReply_ becomes empty, which later means that no reply is
        // due.
        tap_->onWrite = [this](const ByteArray& frame, int result) {
            if (result == static_cast<int>(frame.size())) {
                trueReply_ = shadow_->handleFrame(frame).value_or(ByteArray{});
            }
        };
        settings_.setValue("tq80", "Config", "Baudrate", "5");
        platform_ = std::make_unique<Platform>(
            Platform{*tap_, clock_, events_, boxes_, settings_, shell_,
                     [] { return std::unique_ptr<Timer>(std::make_unique<QtTimer>()); }, "tq80"});
        window_ = std::make_unique<frmMain>(*platform_);
        // A small monitor fills to its bound within the warm-up, so that the
        // memory measured after it is not the monitor's own growth.
        window_->setMonitorBound({2'000, 1'500});
        window_->Load();
        click("cmdOpenPort");
        window_->setText("Slaveaddr", "1");
        // onTake compares the window with what the take should have left behind, so it has to run
        // after the window has handled the same tick. That is why it is connected here, after
        // Load.
        window_->timer1().tick.connect([this] { onTake(); });
        if (!window_->comm()->PortOpen()) {
            fail("the port did not open: " + serial_->lastError(1));
        }
    }

    bool ready() const { return window_ != nullptr && window_->comm()->PortOpen(); }
    bool done() const { return state_ == State::Done; }
    const testkit::RecordingMessageBoxes& boxes() const { return boxes_; }
    // What the window told the user beyond what it must: each valid
    // exception reply is told, and each vanished line; nothing else.
    std::string unexpectedBoxes() const {
        // Refusals are counted and must equal the valid exception replies that onTake saw, so one
        // box too few is reported just like one too many. Boxes about a lost line are accepted
        // without a count. An empty result means there is nothing to report.
        int refusals = 0;
        for (const auto& box : boxes_.shown) {
            if (box.text.starts_with("设备拒绝了「")) {
                ++refusals;
            } else if (!box.text.starts_with("串口已断开: COM1 (")) {
                return "a message box says " + box.text;
            }
        }
        if (refusals != exceptionReplies_) {
            return std::to_string(refusals) + " refusals told for " +
                   std::to_string(exceptionReplies_) + " exception replies";
        }
        return {};
    }

    void finish() {
        // The window closes before the simulator goes, so the device is not taken away from under
        // an open window. boxes_ stays, because main reads it after the run.
        state_ = State::Done;
        if (window_) {
            window_->close();
        }
        sim_.reset();
    }

    // One step of the user's loop, every few milliseconds.
    void step(bool timeIsUp) {
        const qint64 now = clock_.tickCount();
        // The tap has a running byte count but no times, so the time of the last byte is the time
        // of the step that noticed the change, a few milliseconds late at most while the event
        // loop keeps up.
        if (tap_->bytesRead() != bytesSeen_) {
            bytesSeen_ = tap_->bytesRead();
            lastByte_ = now;
        }
        switch (state_) {
        case State::Idle:
            // The end of the run is looked at only in Idle. A request or a reopening in progress
            // is seen through first, so a run can last some seconds longer than asked.
            if (timeIsUp) {
                finish();
            } else if (!serial_->isOpen(1)) {
                state_ = State::Reopening;
                since_ = now;
                // Set a second back so that the 200 ms spacing in Reopening is already over and
                // the first try comes with the next step.
                lastTry_ = now - 1000;
            } else {
                startRequest(now);
            }
            break;
        case State::Waiting: {
            // Quiet needs the window to be neither timing nor receiving and the line to have been
            // silent for 300 ms, so that the tail of a split reply is not left for the next
            // request.
            const bool quiet = !window_->timer1().isActive() && !window_->comm()->Receiving() &&
                               now - lastByte_ >= 300;
            // With a take, the request ends 300 ms after the last one: a take 120 ms after the
            // click lets it end at about 420 ms. Without a take it waits until 2700 ms after the
            // click, which leaves room for a reply that is merely late.
            const bool answered = takes_ > takesAtClick_ && now - lastTake_ >= 300;
            if (quiet && (answered || now - since_ >= 2700)) {
                endRequest();
                state_ = State::Idle;
            } else if (now - since_ > 10'000) {
                ++totals_.hangs;
                fail("a request did not finish within 10 s");
                state_ = State::Idle;
            }
            break;
        }
        case State::Reopening:
            // The user notices, waits for the device, closes and opens again.
            if (now - lastTry_ >= 200) {
                lastTry_ = now;
                click("cmdClosePort");
                click("cmdOpenPort");
                // The window and the serial layer must both say that the port is open before
                // requests start again.
                if (window_->comm()->PortOpen() && serial_->isOpen(1)) {
                    ++totals_.reopened;
                    state_ = State::Idle;
                } else if (now - since_ > 5000) {
                    // Gives up on this window alone; the others run on, and the recorded failure
                    // makes the exit status 1.
                    fail("the device did not come back within 5 s");
                    finish();
                }
            }
            break;
        case State::Done:
            break;
        }
    }

private:
    void click(const std::string& name) {
        if (auto* b = window_->findChild<QAbstractButton*>(QString::fromStdString(name))) {
            b->click();
        }
    }

    void fail(const std::string& what) {
        // The count goes on after 20, but the printing stops. The limit is shared by the windows
        // because totals_ is.
        if (++totals_.mismatches <= 20) {
            std::fprintf(stderr, "window %d, request %d (kind %d): %s\n", index_, requests_,
                         window_ ? window_->engine().RequestKind : 0, what.c_str());
        }
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Makes one random click and records the state from which its replies are judged: the window
    // right after the click, the monitor's last entry and the number of takes so far.
    void startRequest(qint64 now) {
        click_ = SoakClicks()[static_cast<std::size_t>(
            pick(0, static_cast<int>(SoakClicks().size()) - 1))];
        // Of the 25 equally likely numbers, 0 selects station 0, 1 selects station 2, and the
        // other 23 select station 1.
        const int station = pick(0, 24);
        window_->setText("Slaveaddr", station == 0 ? "0" : station == 1 ? "2" : "1");
        PrepareClick(*window_, click_, rng_);
        // Must come before the click, since the write hook can fill trueReply_ while the click is
        // being handled.
        trueReply_.clear();
        trueReplyTaken_ = false;
        const std::string monitorBefore = window_->text("txtMonitor");
        click(click_.control);
        ++requests_;
        ++totals_.requests;
        // Taken after the click, so that changes made by the click itself are not mistaken for the
        // effect of a reply.
        afterClick_ = WindowState::Of(*window_, window_->engine().LastValue);
        want_ = afterClick_;
        // The click's own entry is whatever the monitor gained.
        const std::string monitor = window_->text("txtMonitor");
        // Searched from the end, as the monitor also holds earlier requests. onTake appends to
        // tail_ what each valid reply should add, and endRequest compares the result with the real
        // monitor.
        const auto at = monitor.rfind("发送: \r\n");
        tail_ = at == std::string::npos ? std::string() : monitor.substr(at);
        takesAtClick_ = takes_;
        since_ = now;
        state_ = State::Waiting;
    }

    // Judges a take twice: first against the reference decoding of the same bytes, then, if those
    // bytes are the true reply, against the shadow's own values. The second check does not depend
    // on how the bytes are decoded.
    void onTake() {
        ByteArray group = tap_->takeRead();
        // The reference must not see more bytes than the window's receive buffer holds, or the two
        // would decode different input.
        if (group.size() > static_cast<std::size_t>(cComm::kRecvBufferSize)) {
            group.resize(cComm::kRecvBufferSize);
        }
        ++takes_;
        ++totals_.takes;
        lastTake_ = clock_.tickCount();
        const std::int32_t kind = window_->engine().RequestKind;
        const char sep = window_->decimalSeparator();
        // want_ is carried from take to take, so a request with several takes is judged by their
        // combined effect. Bytes that the reference refuses add nothing to the expected monitor
        // text.
        if (fuzz::ApplyReferenceReply(group, kind, sep, want_)) {
            ++totals_.validTakes;
            tail_ += "接收: \r\n" + GetHEXString(group) + "\r\n";
            // A Modbus exception reply has five bytes: address, function code with its top bit
            // set, exception code and two CRC bytes. Function 0x83 counts here, 0x03 does not.
            if (group.size() == 5 && (group[1] & 0x80) != 0) {
                ++exceptionReplies_;
            }
        }
        const WindowState got = WindowState::Of(*window_, window_->engine().LastValue);
        if (const std::string diff = got.differenceFrom(want_); !diff.empty()) {
            fail("after taking " + GetHEXString(group) + ": " + diff);
            // Goes on from what the window really shows, so that one difference is not reported
            // again with each later take.
            want_ = got;
        }
        // The match is byte for byte, so a true reply joined to stale bytes does not count. The
        // test for empty keeps an empty take from matching when no reply is due.
        if (!trueReply_.empty() && group == trueReply_) {
            trueReplyTaken_ = true;
            const auto row = fuzz::ReferenceDecodeRow(kind);
            // Compares values only for a kind that has a reference row, when the engine still has
            // the kind that was clicked, and not for an exception reply, which carries no values.
            if (row && kind == click_.kind && (group[1] & 0x80) == 0) {
                const WindowState truth = ExpectedFromDevice(kind, *shadow_, sep, got);
                if (const std::string diff = got.differenceFrom(truth); !diff.empty()) {
                    fail("against the device: " + diff);
                }
                ++totals_.deviceValuesChecked;
            }
        }
    }

    void endRequest() {
        const std::string monitor = window_->text("txtMonitor");
        // Tests the end of the text rather than searching it, so that an extra entry after the
        // expected ones is caught too.
        if (!tail_.empty() && !monitor.ends_with(tail_)) {
            fail("the monitor does not end with \"" + tail_ + "\"");
        }
        if (!trueReply_.empty() && !trueReplyTaken_) {
            // Faulted on the way, or taken together with a stale reply.
            ++totals_.trueRepliesMissed;
        }
    }

    int index_;
    Totals& totals_;
    std::mt19937 rng_;
    // Members are destroyed in reverse order: window_ goes first, then platform_, then the clock,
    // boxes and settings, and after those tap_ and the serial_ it wraps. Keep the order when
    // adding members.
    std::unique_ptr<testkit::SimProcess> sim_;
    std::unique_ptr<sim::DeviceModel> shadow_;
    std::unique_ptr<QtSerialLibrary> serial_;
    std::unique_ptr<fuzz::TapLibrary> tap_;
    QtClock clock_;
    QtEventPump events_;
    testkit::RecordingMessageBoxes boxes_;
    testkit::MemorySettingsStore settings_;
    testkit::RecordingShell shell_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<frmMain> window_;

    State state_ = State::Idle;
    Click click_;
    int requests_ = 0;
    int takes_ = 0;
    // Counts the exception replies that the reference accepted; unexpectedBoxes holds the refusal
    // boxes against it.
    int exceptionReplies_ = 0;
    int takesAtClick_ = 0;
    // Start of the current request in Waiting, or of the outage in Reopening. This and the three
    // times below are ticks of clock_.
    qint64 since_ = 0;
    qint64 lastTry_ = 0;
    qint64 lastTake_ = 0;
    qint64 lastByte_ = 0;
    std::uint64_t bytesSeen_ = 0;
    // The shadow's answer to the latest fully written frame; empty when none is due.
    ByteArray trueReply_;
    bool trueReplyTaken_ = false;
    WindowState afterClick_;
    WindowState want_;
    // The text the monitor must end with once the request is over; the check is skipped when it is
    // empty.
    std::string tail_;
};

// Counts the word that follows " FAULT " in each log line, so a line with " FAULT bad-crc " adds
// one to bad-crc. A log that cannot be opened adds nothing.
std::map<std::string, int> faultsInLogs(const std::vector<std::string>& logs) {
    std::map<std::string, int> counts;
    for (const std::string& path : logs) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find(" FAULT ");
            if (at != std::string::npos) {
                const auto start = at + 7;
                // When no space follows the word, find returns npos; the length is then far too
                // large and substr cuts it at the end of the line.
                ++counts[line.substr(start, line.find(' ', start) - start)];
            }
        }
    }
    return counts;
}

} // namespace
} // namespace tq80::soak

int main(int argc, char** argv) {
    using namespace tq80::soak;
    const auto options = parseArgs(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: soak_realtime [--seconds N] [--windows 1..16] "
                             "[--fault-rate 0..1] [--faults LIST] [--seed S] "
                             "[--max-growth-kib KIB] [--max-heap-growth-kib KIB]\n");
        return 2;
    }
    // Has to be set before the QApplication below, which chooses its platform plugin when it is
    // constructed. A value already in the environment is kept, so the windows can be watched on a
    // real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    // Declared before the rigs so that it outlives them: the simulators log into this folder, and
    // the logs are read after the rigs are gone.
    const tq80::testkit::TempDir folder;
    const std::string dir = folder.path();
    Totals totals;
    std::vector<std::string> logs;
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < options->windows; ++i) {
        logs.push_back(dir + "/sim" + std::to_string(i) + ".log");
        rigs.push_back(std::make_unique<Rig>(i, *options, logs.back(), totals));
        if (!rigs.back()->ready()) {
            std::fprintf(stderr, "soak_realtime: window %d could not reach its simulator\n", i);
            return 1;
        }
    }

    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 runMs = static_cast<qint64>(options->seconds) * 1000;
    // 300 s gives a warm-up of 60 s, 20 s gives 4 s, and anything longer than 300 s stays at 60 s.
    const qint64 warmUpMs = std::min<qint64>(runMs / 5, 60'000);
    long rssWarm = -1;
    long heapWarm = -1;
    QTimer driver;
    driver.setTimerType(Qt::PreciseTimer);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // The negative start value makes this a single reading, taken on the first tick after the
        // warm-up.
        if (rssWarm < 0 && elapsed.elapsed() >= warmUpMs) {
            rssWarm = ResidentKiB();
            heapWarm = HeapInUseKiB();
        }
        const bool up = elapsed.elapsed() >= runMs;
        bool all = true;
        // Once the time is up, the rigs finish at different moments. Stepping one that is Done
        // does nothing, and the loop is left when the last has finished.
        for (auto& r : rigs) {
            r->step(up);
            all = all && r->done();
        }
        if (all) {
            app.quit();
        }
    });
    driver.start(5);
    app.exec();
    // Read while the rigs still exist, so that their windows count in both readings; after
    // rigs.clear() growth would be hidden by the memory given back.
    const long rssEnd = ResidentKiB();
    const long heapEnd = HeapInUseKiB();
    std::string boxes;
    for (auto& r : rigs) {
        // Keeps only the first complaint, in window order.
        if (boxes.empty()) {
            boxes = r->unexpectedBoxes();
        }
    }
    // The message boxes belong to the rigs, so they had to be read before this.
    rigs.clear();

    const auto faults = faultsInLogs(logs);
    std::string faultText;
    int faulted = 0;
    for (const auto& [kind, n] : faults) {
        // Builds text such as "bad-crc 12, late 5", in alphabetical order because the counts come
        // from a std::map.
        faultText += (faultText.empty() ? "" : ", ") + kind + " " + std::to_string(n);
        faulted += n;
    }
    const long growth = rssEnd - rssWarm;
    std::printf("real-time soak: %d windows, %.0f s, %d requests, %d replies faulted by the "
                "simulators: %s\n"
                "  %d takes, %d valid, %d checked against the device, %d true replies not taken "
                "(faulted or merged), %d reopenings after a vanished line\n"
                "  resident memory %ld KiB after the warm-up, %ld KiB at the end (%+ld KiB); "
                "heap in use %ld KiB, then %ld KiB (%+ld KiB)\n",
                options->windows, elapsed.elapsed() / 1000.0, totals.requests, faulted,
                faultText.c_str(), totals.takes, totals.validTakes, totals.deviceValuesChecked,
                totals.trueRepliesMissed, totals.reopened, rssWarm, rssEnd, growth, heapWarm,
                heapEnd, heapEnd - heapWarm);
    const long heapGrowth = heapEnd - heapWarm;

    bool ok = true;
    if (totals.mismatches > 0 || totals.hangs > 0) {
        std::printf("FAILED: %d mismatches, %d hangs\n", totals.mismatches, totals.hangs);
        ok = false;
    }
    if (!boxes.empty()) {
        std::printf("FAILED: %s\n", boxes.c_str());
        ok = false;
    }
    // Guards against an empty pass: if no true reply ever got through to be compared with the
    // shadow, finding no mismatch proves nothing.
    if (totals.requests == 0 || totals.deviceValuesChecked == 0) {
        std::printf("FAILED: nothing was checked\n");
        ok = false;
    }
    if (growth > options->maxGrowthKiB) {
        std::printf("FAILED: resident memory grew by %ld KiB, more than %ld KiB\n", growth,
                    options->maxGrowthKiB);
        ok = false;
    }
    // A negative heapWarm is no usable reading, so the limit is not applied to it.
    if (heapWarm >= 0 && heapGrowth > options->maxHeapGrowthKiB) {
        std::printf("FAILED: the heap in use grew by %ld KiB, more than %ld KiB\n", heapGrowth,
                    options->maxHeapGrowthKiB);
        ok = false;
    }
    return ok ? 0 : 1;
}
