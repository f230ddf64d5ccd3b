// Arbitrary reply bytes through the real road: the recording serial library
// delivers them in the chunks and gaps the input asks for, the real frmMain
// (offscreen, in virtual time) polls them with its cComm, times them with
// Timer1 and decodes them with its request engine under a RequestKind from
// the input. After every take the window must show what the reference
// decoding says, and the monitor must hold exactly the valid replies; only
// a valid exception reply shows a message box.
//
// Input: [kind choice] ([kind, 4 bytes] when the choice says so) [flags]
// [chunk count] then per chunk [length] [gap, 5 ms units], then the reply
// bytes. Flag 1 appends the right CRC, so that most inputs reach the decoding;
// flag 2 decodes for a locale with a decimal comma.

#include "fuzz/Harness.h"
#include "fuzz/Input.h"
#include "fuzz/ReplyReference.h"
#include "platform/Platform.h"
#include "testkit/Fakes.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLocale>

#include <memory>
#include <string>
#include <vector>

namespace tq80::fuzz {

namespace {

using testkit::VirtualTime;

struct DecoderRig {
    DecoderRig()
        : serial(time, {1})
        , tap(serial)
        , platform{tap,
                   time,
                   events,
                   boxes,
                   settings,
                   shell,
                   [this] { return std::unique_ptr<Timer>(time.createTimer()); },
                   "tq80"} {
        settings.setValue("tq80", "Config", "Baudrate", "5");
        window = std::make_unique<frmMain>(platform);
        window->Load();
        window->findChild<QAbstractButton*>("cmdOpenPort")->click();
        FUZZ_CHECK(window->comm() != nullptr && window->comm()->PortOpen(),
                   "the rig's port did not open");
        pollStart = time.now();
        // Connected after the engine's handler, so it sees each take just
        // after ProcessResponse made it.
        window->timer1().tick.connect([this] { onTake(); });
    }

    void onTake() {
        if (kind == -1) {
            return;
        }
        ByteArray reply = tap.takeRead();
        if (reply.size() > static_cast<std::size_t>(cComm::kRecvBufferSize)) {
            reply.resize(cComm::kRecvBufferSize);
        }
        ++takes;
        if (ApplyReferenceReply(reply, kind, window->decimalSeparator(), want)) {
            monitor += "接收: \r\n" + GetHEXString(reply) + "\r\n";
            // A valid exception reply is also told to the user.
            if (reply.size() == 5 && (reply[1] & 0x80) != 0) {
                ++refusals;
            }
        }
        const WindowState got = WindowState::Of(*window, window->engine().LastValue);
        const std::string diff = got.differenceFrom(want);
        FUZZ_CHECK(diff.empty(),
                   "kind " + std::to_string(kind) + ", reply " + GetHEXString(reply) + ": " + diff);
    }

    VirtualTime time;
    testkit::RecordingSerialLibrary serial;
    TapLibrary tap;
    testkit::RecordingMessageBoxes boxes;
    testkit::MemorySettingsStore settings;
    testkit::RecordingShell shell;
    testkit::CountingEventPump events;
    Platform platform;
    std::unique_ptr<frmMain> window;
    std::uint64_t pollStart = 0;

    std::int32_t kind = 0;
    WindowState want;
    std::string monitor;
    int takes = 0;
    int refusals = 0;
};

DecoderRig& rig() {
    static DecoderRig* r = new DecoderRig;
    return *r;
}

std::int32_t chooseKind(Input& in) {
    const auto& codes = ReferenceDecodeCodes();
    const std::size_t choice = in.byte();
    if (choice < codes.size() * 8) {
        return codes[choice % codes.size()];
    }
    switch (choice % 4) {
    case 0:
        return 0;
    case 1:
        return -1;
    default:
        return static_cast<std::int32_t>(in.u32());
    }
}

} // namespace

void ReplyDecoder(const std::uint8_t* data, std::size_t size) {
    DecoderRig& r = rig();
    frmMain& w = *r.window;
    Input in(data, size);
    const std::int32_t kind = chooseKind(in);
    const std::uint8_t flags = in.byte();
    struct Chunk {
        std::size_t length;
        std::uint64_t gapMs;
    };
    std::vector<Chunk> chunks(in.byte() % 16);
    for (Chunk& c : chunks) {
        c.length = in.byte();
        c.gapMs = 5u * in.byte();
    }
    const std::string_view body = in.rest();
    ByteArray reply(body.begin(), body.end());
    if (flags & 1) {
        reply = WithReferenceCrc(std::move(reply));
    }

    // A clean slate: nothing left over in the port object or the tap, every
    // field marked, no selection, an empty monitor, the poll timer's phase
    // the same for every input.
    r.kind = -1;
    // The recorder logs every poll; only the bytes matter here.
    r.serial.clearCalls();
    w.comm()->GetData();
    r.tap.takeRead();
    const std::uint64_t sincePoll = (r.time.now() - r.pollStart) % 50;
    r.time.advance(sincePoll == 0 ? 1 : 51 - sincePoll);
    FUZZ_CHECK(!w.timer1().isActive() && !w.comm()->Receiving(), "the rig did not settle");
    for (const std::string& f : ReferenceTextFields()) {
        w.setText(f, "?");
    }
    for (const auto& [list, entries] : ReferenceLists()) {
        w.selectListPosition(list, -1);
    }
    w.setText("txtMonitor", " ");
    // Flag 2: a user whose locale writes decimals with a comma.
    QLocale::setDefault((flags & 2) ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
    w.engine().LastValue = 0.0f;
    w.engine().RequestKind = kind;
    r.kind = kind;
    r.want = WindowState::Of(w, 0.0f);
    r.monitor = " ";
    r.takes = 0;
    r.refusals = 0;
    r.boxes.shown.clear();

    // The reply in its chunks, each after its gap; what the chunks leave
    // over comes last, at once.
    std::uint64_t at = r.time.now();
    std::size_t sent = 0;
    for (const Chunk& c : chunks) {
        at += c.gapMs;
        const std::size_t n = std::min(c.length, reply.size() - sent);
        r.serial.deliver(1, at,
                         ByteArray(reply.begin() + static_cast<long>(sent),
                                   reply.begin() + static_cast<long>(sent + n)));
        sent += n;
    }
    at += 1;
    r.serial.deliver(1, at, ByteArray(reply.begin() + static_cast<long>(sent), reply.end()));

    // A read takes at most 1,024 bytes a tick; the last byte's burst ends
    // within 150 ms and its take comes 300 ms on.
    r.time.advanceTo(at + 600 + 50 * (reply.size() / cComm::kReadChunkSize + 1));
    QCoreApplication::sendPostedEvents();

    FUZZ_CHECK(!w.timer1().isActive(), "Timer1 still runs after the last take");
    FUZZ_CHECK(w.text("txtMonitor") == r.monitor,
               "kind " + std::to_string(kind) + ": the monitor holds \"" + w.text("txtMonitor") +
                   "\", want \"" + r.monitor + "\"");
    FUZZ_CHECK(static_cast<int>(r.boxes.shown.size()) == r.refusals,
               std::to_string(r.boxes.shown.size()) + " message boxes for " +
                   std::to_string(r.refusals) + " exception replies");
    for (const auto& box : r.boxes.shown) {
        FUZZ_CHECK(box.text.starts_with("设备回复了异常: "), "a message box says " + box.text);
    }
    FUZZ_CHECK(kind == -1 || w.comm()->DataLen() == 0, "bytes left after the last take");
    if (kind != -1 && !reply.empty()) {
        FUZZ_CHECK(r.takes > 0, "a reply was never taken");
    }
    FUZZ_CHECK(w.engine().RequestKind == kind, "a reply changed RequestKind");
}

} // namespace tq80::fuzz
