/*
 * Turns a DeviceCommand into the request frame that carries it out, and the reply frame back into
 * a Reading. Both directions go by the command: requestFor derives the register, the count and the
 * kind of request from it, and decodeReply needs the same command again to know what the registers
 * in the reply stand for. Neither keeps any state between calls or touches a port; the caller
 * sends the frame and hands back the reply. fitTenths stands apart from the frames and judges a
 * number in tenths against its bounds.
 */
#include "ctl/commands/DeviceCommand.h"

#include "device/Registers.h"
#include "modbus/MasterFrames.h"

#include <algorithm>

namespace tq80::ctl {

namespace {

// Channels count from 1 but register offsets from 0, so channel 3 gives the first register plus 2.
// Channel 0 (all) and channel 1 share an address; only the count in requestFor tells them apart.
std::uint16_t registerOf(Quantity q, int channel) {
    const auto ch = static_cast<std::uint16_t>(channel > 0 ? channel - 1 : 0);
    switch (q) {
    case Quantity::Temperature:
        return static_cast<std::uint16_t>(device::reg::kTemperature1 + ch);
    case Quantity::Offset:
        return static_cast<std::uint16_t>(device::reg::kOffset1 + ch);
    case Quantity::Sensor:
        return device::reg::kSensorType1;
    case Quantity::Baud:
        return device::reg::kBaudCode;
    case Quantity::Stop:
        return device::reg::kStopCode;
    case Quantity::Parity:
        return device::reg::kParityCode;
    case Quantity::Station:
        return device::reg::kStation;
    case Quantity::Id:
        return device::reg::kRandomId;
    case Quantity::ModuleTemp:
        return device::reg::kModuleTemp;
    case Quantity::Restart:
        return device::reg::kRestart;
    }
    // Every Quantity has its case above, so only a value outside the enum gets here.
    return 0;
}

// Channel is 0 for the one-register quantities too, so the quantity has to be tested as well, or a
// read of the baud code would ask for eight registers.
bool allChannels(const DeviceCommand& c) {
    return (c.quantity == Quantity::Temperature || c.quantity == Quantity::Offset) &&
           c.channel == 0;
}

} // namespace

ByteArray requestFor(const DeviceCommand& command, std::uint8_t station) {
    const std::uint16_t address = registerOf(command.quantity, command.channel);
    if (!command.write) {
        const auto count = static_cast<std::uint16_t>(allChannels(command) ? device::kChannels : 1);
        return master::readRequest(station, address, count);
    }
    // The number of values picks the request, not the quantity: one offset goes out as a single
    // write, eight as one multiple write from the first channel's register.
    if (command.values.size() == 1) {
        return master::writeSingleRequest(station, address, command.values.front());
    }
    return master::writeMultipleRequest(station, address, command.values);
}

Reading decodeReply(const DeviceCommand& command, const ByteArray& reply) {
    Reading r;
    r.quantity = command.quantity;
    r.station = reply.empty() ? 0 : reply[0];
    if (command.write) {
        return r;
    }
    const std::vector<std::uint16_t> regs = master::replyRegisters(reply);
    switch (command.quantity) {
    case Quantity::Temperature:
    case Quantity::Offset:
    case Quantity::ModuleTemp: {
        // A read of all channels has channel 0 but its first register is channel 1; a read of
        // channel 3 numbers its one value 3. The module temperature keeps 0, which no real channel
        // has.
        const int first =
            command.quantity == Quantity::ModuleTemp ? 0 : std::max(1, command.channel);
        for (std::size_t i = 0; i < regs.size(); ++i) {
            // Registers carry negative values in two's complement: 0xFFF6 becomes -10, which is
            // -1.0 degree.
            const auto tenths = static_cast<std::int16_t>(regs[i]);
            ChannelValue v{first + static_cast<int>(i), tenths};
            // Only a measurement can report a broken sensor; an offset of
            // -204.8 is just a number.
            if (command.quantity != Quantity::Offset && tenths == device::kSensorErrorTenths) {
                v.tenths.reset();
            }
            r.channels.push_back(v);
        }
        break;
    }
    case Quantity::Baud:
    case Quantity::Stop:
    case Quantity::Parity:
        // The code sits in the low byte; the high byte means nothing.
        r.word = regs.empty() ? 0 : static_cast<std::uint16_t>(regs.front() & 0xFF);
        break;
    default:
        r.word = regs.empty() ? 0 : regs.front();
        break;
    }
    return r;
}

TenthsFit fitTenths(const Tenths& t, long long min, long long max) {
    // Cut to tenths, 12.75 reads 12.7: the digit beyond puts it past the bound.
    const bool atBound = t.tenths == min || t.tenths == max;
    if (t.tenths < min || t.tenths > max || (t.finer && atBound)) {
        return TenthsFit::OutOfRange;
    }
    // The range is judged first, so a number both too fine and out of range counts as out of
    // range. With a maximum of 127, 12.65 gets here and gives MoreDecimals.
    return t.finer ? TenthsFit::MoreDecimals : TenthsFit::Fits;
}

} // namespace tq80::ctl
