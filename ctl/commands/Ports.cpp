// ports: the serial ports by number, with what the system knows of each.

#include "ctl/commands/Commands.h"

#include "ctl/commands/Context.h"
#include "serial/PathText.h"

namespace tq80::ctl {

namespace {

// Where ports come from when the system lists none: on Windows a driver
// names them, elsewhere TQ80_PORTS can.
#if defined(_WIN32)
constexpr const char* kNoPortsListed =
    "the system lists no COM ports; a USB adapter's port is listed once it is plugged in and "
    "its driver installed (Device Manager, Ports (COM & LPT))";
#else
constexpr const char* kNoPortsListed =
    "the system lists no serial ports; TQ80_PORTS names ports by their paths "
    "(TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1)";
#endif

} // namespace

std::string portsHelp() {
    return R"(  ports                       the serial ports by number, with their device paths and
                              what the system knows of each adapter
)";
}

// Prints one entry per port, as a JSON line or as text. An empty list is not an error: the hint
// goes to ctx.err, nothing is emitted and the status is still kExitDone, so a script sees no
// entries rather than a failure.
int runPorts(CommandContext& ctx) {
    const std::vector<PortInfo> list = ctx.env.ports.list();
    if (list.empty()) {
        ctx.err << kProgram << kNoPortsListed << '\n';
        return kExitDone;
    }
    for (const PortInfo& p : list) {
        if (ctx.o.json) {
            // The keys are the same for every port, whatever is known of it; a number without a
            // path gets a null device instead of an empty string.
            ctx.emit(
                jsonLine({{"port", p.number},
                          {"device", p.path.empty() ? Json(nullptr) : Json(printablePath(p.path))},
                          {"present", p.present},
                          {"description", p.description},
                          {"manufacturer", p.manufacturer},
                          {"serial_number", p.serialNumber}}));
            continue;
        }
        std::string line = std::to_string(p.number) + "  ";
        // A number without a path has nothing else printed after it, even if a description is at
        // hand; the JSON form does carry those fields.
        if (p.path.empty()) {
            line += "(no device)";
        } else {
            line += printablePath(p.path);
            if (!p.present) {
                line += "  (not present)";
            }
            // Joins what is known with commas and leaves out the empty parts, so no stray
            // separator appears. Description "USB serial", no manufacturer and serial number "A1"
            // give "USB serial, serial number A1".
            std::string about = p.description;
            // Some adapters can report the same text for both fields; it is then printed once.
            if (!p.manufacturer.empty() && p.manufacturer != p.description) {
                about += (about.empty() ? "" : ", ") + p.manufacturer;
            }
            if (!p.serialNumber.empty()) {
                about +=
                    (about.empty() ? "" : ", ") + std::string("serial number ") + p.serialNumber;
            }
            if (!about.empty()) {
                line += "  " + about;
            }
        }
        ctx.emit(line + "\n");
    }
    return kExitDone;
}

} // namespace tq80::ctl
