#pragma once

// What both soaks share: the mix of commands the user clicks, what the
// window must show when a reply carries the device's true registers, and
// the process's resident memory.

#include "device/Registers.h"
#include "fuzz/ReplyReference.h"
#include "sim/DeviceModel.h"
#include "ui/frmMain.h"

#include <cstdio>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace tq80::soak {

using fuzz::WindowState;
namespace reg = device::reg;

// One click of the mix: the button, and for a write what to put into the
// window first.
struct Click {
    std::string control;
    std::int32_t kind; // the RequestKind the click sets; 0 for writes
};

// Every button that reads from or writes to the device, except the restart,
// which would move the device to the settings written meanwhile.
inline const std::vector<Click>& SoakClicks() {
    static const std::vector<Click> clicks = {
        {"Command8", 2},   {"Command9", 3},   {"Command10", 4},  {"Command11", 5},
        {"Command31", 11}, {"Command30", 12}, {"Command29", 13}, {"Command28", 14},
        {"Command12", 6},  {"Command2", 31},  {"Command14", 32}, {"Command16", 33},
        {"Command18", 34}, {"Command39", 35}, {"Command36", 36}, {"Command34", 37},
        {"Command32", 38}, {"Command22", 39}, {"Command27", 20}, {"Command7", 10},
        {"Command65", 50}, {"Command57", 51}, {"Command20", 9},  {"Command58", 15},
        {"Command25", 8},  {"Command3", 0},   {"Command13", 0},  {"Command15", 0},
        {"Command17", 0},  {"Command38", 0},  {"Command37", 0},  {"Command35", 0},
        {"Command33", 0},  {"Command19", 0},  {"Command26", 0},  {"Command6", 0},
        {"Command64", 0},  {"Command60", 0},  {"Command21", 0},
    };
    return clicks;
}

// The registers a read code asks for, in the order of its fields.
inline std::vector<std::uint16_t> RegistersOf(std::int32_t kind) {
    auto run = [](std::uint16_t first, int count) {
        std::vector<std::uint16_t> r;
        for (int i = 0; i < count; ++i) {
            r.push_back(static_cast<std::uint16_t>(first + i));
        }
        return r;
    };
    switch (kind) {
    case 2:
    case 3:
    case 4:
    case 5:
        return {static_cast<std::uint16_t>(reg::kTemperature1 + kind - 2)};
    case 11:
    case 12:
    case 13:
    case 14:
        return {static_cast<std::uint16_t>(reg::kTemperature1 + kind - 11 + 4)};
    case 6:
        return run(reg::kTemperature1, 8);
    case 8:
        return {reg::kModuleTemp};
    case 9:
        return {reg::kStation};
    case 10:
        return {reg::kBaudCode};
    case 15:
        return {reg::kRandomId};
    case 20:
        return {reg::kSensorType1};
    case 39:
        return run(reg::kOffset1, 8);
    case 50:
        return {reg::kStopCode};
    case 51:
        return {reg::kParityCode};
    default:
        if (kind >= 31 && kind <= 38) {
            return {static_cast<std::uint16_t>(reg::kOffset1 + kind - 31)};
        }
        return {};
    }
}

// The window after a read whose reply carried the device's registers as they
// are now: worked out from the registers themselves, not from the bytes that
// came over the line.
inline WindowState ExpectedFromDevice(std::int32_t kind, const sim::DeviceModel& device,
                                      char separator, WindowState before) {
    ByteArray frame = {device.station(), 0x03};
    const std::vector<std::uint16_t> regs = RegistersOf(kind);
    frame.push_back(static_cast<std::uint8_t>(2 * regs.size()));
    for (const std::uint16_t r : regs) {
        const std::uint16_t v = device.registerValue(r);
        frame.push_back(static_cast<std::uint8_t>(v >> 8));
        frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    fuzz::ApplyReferenceReply(fuzz::WithReferenceCrc(frame), kind, separator, before);
    return before;
}

// Sets up the window for a click as a user would: a value typed for a write,
// an entry picked in a list; for a read into a list the read does not clear,
// no selection, so that the reply must set it.
inline void PrepareClick(frmMain& w, const Click& c, std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto offsetText = [&] {
        // Mostly within the device's -12.8..12.7, sometimes beyond (refused
        // by the device with an exception reply).
        const int tenths = pick(0, 9) == 0 ? pick(-400, 400) : pick(-128, 127);
        return TenthsText(tenths, w.decimalSeparator());
    };
    const std::string& b = c.control;
    if (b == "Command3" || b == "Command13" || b == "Command15" || b == "Command17" ||
        b == "Command38" || b == "Command37" || b == "Command35" || b == "Command33") {
        static const std::map<std::string, std::string> field = {
            {"Command3", "just1"},  {"Command13", "just2"}, {"Command15", "just3"},
            {"Command17", "just4"}, {"Command38", "just5"}, {"Command37", "just6"},
            {"Command35", "just7"}, {"Command33", "just8"}};
        w.setText(field.at(b), offsetText());
    } else if (b == "Command19") {
        for (int ch = 1; ch <= 8; ++ch) {
            w.setText("just" + std::to_string(ch), offsetText());
        }
    } else if (b == "Command26") {
        w.selectListPosition("Array_type_CH1", pick(0, 1));
    } else if (b == "Command6") {
        w.selectListPosition("bt", pick(0, 11));
    } else if (b == "Command64") {
        w.selectListPosition("usart_stop", pick(0, 2));
    } else if (b == "Command60") {
        w.selectListPosition("usart_PS", pick(0, 2));
    } else if (b == "Command21") {
        w.setText("fhGPRSaddr", std::to_string(pick(0, 300)));
    } else if (b == "Command7") {
        w.selectListPosition("bt", -1);
    } else if (b == "Command27") {
        w.selectListPosition("Array_type_CH1", -1);
    }
}

// Bytes the allocator holds for the program, in KiB; -1 where it cannot tell.
// Unlike resident memory it does not count pages kept after a free.
inline long HeapInUseKiB() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
#else
    return -1;
#endif
}

// Resident memory of this process, in KiB.
inline long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = -1;
        }
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace tq80::soak
