/*
 * Answers Modbus RTU requests from a register map held in memory. handleFrame drops frames the
 * device must not react to and hands the others to one handler per function code. Reads go
 * register by register through readRegister; writes pass checkWrite first, and only when it raises
 * no objection does applyWrite store them. The reply is built before the values are applied,
 * because a write to the restart register ends in restart(), which may change the station the
 * reply has to carry. The public setters bypass this path and throw on arguments they reject,
 * where a request gets an exception reply.
 */
#include "sim/DeviceModel.h"

#include "device/Settings.h"
#include "modbus/RtuFraming.h"

#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq80::sim {

namespace {

namespace reg = device::reg;

// Codes run from 0, so a table's size is the first code checkWrite refuses, and the limit follows
// the table when an entry is added.
constexpr std::uint16_t kStopCodeCount = device::kStopBitEntries.size();
constexpr std::uint16_t kParityCodeCount = device::kParityEntries.size();
constexpr std::uint16_t kSensorTypeCount = device::kSensorTypeEntries.size();

// "min..max", the way the messages below name a range.
std::string rangeText(int min, int max) {
    return std::to_string(min) + ".." + std::to_string(max);
}

// Registers travel high byte first: 0x01 0x2C is 300. Nothing is bounds-checked here, so callers
// make sure of the frame's length beforehand.
std::uint16_t word(const ByteArray& frame, std::size_t at) {
    return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

void appendWord(ByteArray& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The sum is formed in int, where two 16-bit values cannot overflow, and then clamped: 32760 + 50
// gives 32767 instead of wrapping to a negative temperature.
std::int16_t saturatingAdd(std::int16_t a, std::int16_t b) {
    const int sum = int{a} + int{b};
    if (sum > std::numeric_limits<std::int16_t>::max()) {
        return std::numeric_limits<std::int16_t>::max();
    }
    if (sum < std::numeric_limits<std::int16_t>::min()) {
        return std::numeric_limits<std::int16_t>::min();
    }
    return static_cast<std::int16_t>(sum);
}

std::optional<ExceptionCode> valueUnless(bool accepted) {
    if (accepted) {
        return std::nullopt;
    }
    return ExceptionCode::IllegalValue;
}

// Stop code 0 means one stop bit and any other code two, so codes 1 and 2 run alike. A baud code
// without a rate would give 0.
LineSettings settingsFromCodes(std::uint16_t baudCode, std::uint16_t stopCode,
                               std::uint16_t parityCode) {
    LineSettings s;
    s.baud = device::rateOfBaudCode(baudCode).value_or(0);
    s.stopBits = stopCode == 0 ? 1 : 2;
    s.parity = parityCode;
    return s;
}

} // namespace

DeviceModel::DeviceModel(std::uint32_t seed)
    : rng_(seed) {
    for (int ch = 1; ch <= device::kChannels; ++ch) {
        // Distinct plausible room temperatures (21.0, 22.0, ...) so that a
        // mixed-up channel shows.
        temperatures_[channelIndex(ch)] = static_cast<std::int16_t>(200 + 10 * ch);
    }
    randomId_ = freshRandomId();
}

std::size_t DeviceModel::channelIndex(int channel) {
    if (channel < 1 || channel > device::kChannels) {
        throw std::out_of_range("channel " + std::to_string(channel) + " is not " +
                                rangeText(1, device::kChannels));
    }
    return static_cast<std::size_t>(channel - 1);
}

// Draws again until the value differs from the current one, so each restart shows as a changed
// identifier. randomId_ is still 0 when the constructor calls this, so the first identifier is
// never 0.
std::uint16_t DeviceModel::freshRandomId() {
    std::uint16_t id = 0;
    do {
        id = static_cast<std::uint16_t>(rng_() & 0xFFFF);
    } while (id == randomId_);
    return id;
}

void DeviceModel::setStation(std::uint8_t station) {
    if (!device::kStations.contains(station)) {
        throw std::invalid_argument("station " + std::to_string(station) + " is not " +
                                    rangeText(device::kStations.min, device::kStations.max));
    }
    station_ = station;
    storedStation_ = station;
}

// All three values are checked before anything is stored, so a throw leaves the device as it was.
// The codes must be kept in step with line_, because restart() rebuilds line_ from them.
void DeviceModel::setLineSettings(LineSettings settings) {
    const auto code = device::baudCodeOf(settings.baud);
    if (!code) {
        throw std::invalid_argument("the device cannot run at " + std::to_string(settings.baud) +
                                    " bit/s");
    }
    if (settings.parity < 0 || settings.parity >= kParityCodeCount) {
        throw std::invalid_argument("parity code " + std::to_string(settings.parity) + " is not " +
                                    rangeText(0, kParityCodeCount - 1));
    }
    if (settings.stopBits != 1 && settings.stopBits != 2) {
        throw std::invalid_argument("stop bits " + std::to_string(settings.stopBits) +
                                    " is not 1 or 2");
    }
    line_ = settings;
    baudCode_ = *code;
    stopCode_ = settings.stopBits == 1 ? 0 : 2;
    parityCode_ = static_cast<std::uint16_t>(settings.parity);
}

void DeviceModel::setTemperature(int channel, std::int16_t tenths) {
    temperatures_[channelIndex(channel)] = tenths;
}

std::int16_t DeviceModel::temperature(int channel) const {
    return temperatures_[channelIndex(channel)];
}

void DeviceModel::setSensorError(int channel, bool error) {
    sensorErrors_[channelIndex(channel)] = error;
}

bool DeviceModel::sensorError(int channel) const {
    return sensorErrors_[channelIndex(channel)];
}

void DeviceModel::setOffset(int channel, std::int16_t tenths) {
    // The channel is resolved first, so a bad channel throws std::out_of_range even when the
    // offset is bad too.
    const auto index = channelIndex(channel);
    if (!device::kOffsetTenths.contains(tenths)) {
        throw std::invalid_argument(
            "offset " + std::to_string(tenths) + " tenths is not " +
            rangeText(device::kOffsetTenths.min, device::kOffsetTenths.max));
    }
    offsets_[index] = tenths;
}

std::int16_t DeviceModel::offset(int channel) const {
    return offsets_[channelIndex(channel)];
}

void DeviceModel::setModuleTemperature(std::int16_t tenths) {
    moduleTemperature_ = tenths;
}

void DeviceModel::setSensorType(std::uint16_t type) {
    if (type >= kSensorTypeCount) {
        throw std::invalid_argument("sensor type " + std::to_string(type) + " is not " +
                                    rangeText(0, kSensorTypeCount - 1));
    }
    sensorType_ = type;
}

// Shares readRegister with the request path, so sensor errors and offsets show here just as a
// master would read them.
std::uint16_t DeviceModel::registerValue(std::uint16_t address) const {
    const auto value = readRegister(address);
    if (!value) {
        throw std::out_of_range("register " + std::to_string(address) + " is not in the map");
    }
    return *value;
}

// Signed values go out as their two's complement bit pattern: -5 tenths reads as 0xFFFB. An empty
// result means the address is not in the map.
std::optional<std::uint16_t> DeviceModel::readRegister(std::uint16_t address) const {
    switch (address) {
    case reg::kStation:
        // The stored station, not the one in effect: after a write this already gives the new
        // number while the device still answers to the old one.
        return storedStation_;
    case reg::kBaudCode:
        return baudCode_;
    case reg::kModuleTemp:
        return static_cast<std::uint16_t>(moduleTemperature_);
    case reg::kRandomId:
        return randomId_;
    case reg::kStopCode:
        return stopCode_;
    case reg::kParityCode:
        return parityCode_;
    case reg::kRestart:
        return 0;
    case reg::kSensorType1:
        return sensorType_;
    default:
        break;
    }
    if (address >= reg::kTemperature1 && address < reg::kTemperature1 + device::kChannels) {
        const auto i = static_cast<std::size_t>(address - reg::kTemperature1);
        // The error value is returned before the offset is added, so an offset cannot shift it
        // into something that looks like a temperature.
        if (sensorErrors_[i]) {
            return static_cast<std::uint16_t>(device::kSensorErrorTenths);
        }
        return static_cast<std::uint16_t>(saturatingAdd(temperatures_[i], offsets_[i]));
    }
    if (address >= reg::kOffset1 && address < reg::kOffset1 + device::kChannels) {
        return static_cast<std::uint16_t>(offsets_[address - reg::kOffset1]);
    }
    return std::nullopt;
}

// Judges a write without changing anything, which lets writeRegisters test a whole block before it
// stores the first value. An empty result means accepted.
std::optional<ExceptionCode> DeviceModel::checkWrite(std::uint16_t address,
                                                     std::uint16_t value) const {
    switch (address) {
    case reg::kStation:
        return valueUnless(device::kStations.contains(value));
    case reg::kBaudCode:
        return valueUnless(device::isAcceptedBaudCode(value));
    case reg::kStopCode:
        return valueUnless(value < kStopCodeCount);
    case reg::kParityCode:
        return valueUnless(value < kParityCodeCount);
    case reg::kRestart:
        return valueUnless(value == device::kRestartConfirmation);
    case reg::kSensorType1:
        return valueUnless(value < kSensorTypeCount);
    default:
        break;
    }
    if (address >= reg::kOffset1 && address < reg::kOffset1 + device::kChannels) {
        // Taken as signed before the range check; otherwise an offset of -5, sent as 0xFFFB, would
        // be judged as 65531.
        const auto tenths = static_cast<std::int16_t>(value);
        return valueUnless(device::kOffsetTenths.contains(tenths));
    }
    // Measured values, the identifier and the gaps of the map cannot be
    // written.
    return ExceptionCode::IllegalAddress;
}

// Stores without checking, so checkWrite must have accepted the same address and value first.
void DeviceModel::applyWrite(std::uint16_t address, std::uint16_t value) {
    switch (address) {
    case reg::kStation:
        storedStation_ = value;
        return;
    case reg::kBaudCode:
        baudCode_ = value;
        return;
    case reg::kStopCode:
        stopCode_ = value;
        return;
    case reg::kParityCode:
        parityCode_ = value;
        return;
    case reg::kRestart:
        // Only noted here: the handler restarts after its last value is stored, so settings that
        // follow the restart register in a block write take effect as well.
        restartPending_ = true;
        return;
    case reg::kSensorType1:
        sensorType_ = value;
        return;
    default:
        break;
    }
    if (address >= reg::kOffset1 && address < reg::kOffset1 + device::kChannels) {
        offsets_[address - reg::kOffset1] = static_cast<std::int16_t>(value);
    }
}

// Puts the stored station and line codes into effect. Temperatures, offsets and sensor errors are
// left alone.
void DeviceModel::restart() {
    station_ = static_cast<std::uint8_t>(storedStation_);
    line_ = settingsFromCodes(baudCode_, stopCode_, parityCode_);
    randomId_ = freshRandomId();
    ++restartCount_;
}

// The function code comes back with its top bit set, so a refused 0x03 is answered as 0x83.
ByteArray DeviceModel::exceptionReply(std::uint8_t function, ExceptionCode code) const {
    return AppendCRC(
        {station_, static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(code)});
}

std::optional<ByteArray> DeviceModel::handleFrame(const ByteArray& frame) {
    // CheckCRC takes the length as a signed 16-bit number, so a longer frame is dropped before the
    // cast could change its length.
    if (frame.size() < rtu::kMinFrame ||
        frame.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
        return std::nullopt;
    }
    if (!CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) {
        return std::nullopt;
    }
    // Address 0 is the broadcast. A Modbus slave normally stays silent on it, but this device
    // carries on and answers, reads included.
    if (frame[0] != 0 && frame[0] != station_) {
        return std::nullopt;
    }
    switch (frame[1]) {
    case kReadHolding:
        return readRegisters(frame);
    case kWriteSingle:
        return writeRegister(frame);
    case kWriteMultiple:
        return writeRegisters(frame);
    default:
        return exceptionReply(frame[1], ExceptionCode::IllegalFunction);
    }
}

std::optional<ByteArray> DeviceModel::readRegisters(const ByteArray& frame) const {
    if (frame.size() != rtu::kFixedLength) {
        return exceptionReply(kReadHolding, ExceptionCode::IllegalValue);
    }
    const std::uint16_t start = word(frame, 2);
    const std::uint16_t count = word(frame, 4);
    // With at most 125 registers the byte count, 2 * 125 = 250, still fits its single byte in the
    // reply.
    if (count < 1 || count > kMaxReadCount) {
        return exceptionReply(kReadHolding, ExceptionCode::IllegalValue);
    }
    ByteArray reply{station_, kReadHolding, static_cast<std::uint8_t>(2 * count)};
    // The counter has 32 bits because a 16-bit one would wrap: start 0xFFFF with count 2 must run
    // into 0x10000, which is refused, and not into register 0. One unmapped address refuses the
    // whole read, and the half-built reply is dropped.
    for (std::uint32_t address = start; address < std::uint32_t{start} + count; ++address) {
        const auto value =
            address <= 0xFFFF ? readRegister(static_cast<std::uint16_t>(address)) : std::nullopt;
        if (!value) {
            return exceptionReply(kReadHolding, ExceptionCode::IllegalAddress);
        }
        appendWord(reply, *value);
    }
    return AppendCRC(std::move(reply));
}

std::optional<ByteArray> DeviceModel::writeRegister(const ByteArray& frame) {
    if (frame.size() != rtu::kFixedLength) {
        return exceptionReply(kWriteSingle, ExceptionCode::IllegalValue);
    }
    const std::uint16_t address = word(frame, 2);
    const std::uint16_t value = word(frame, 4);
    if (const auto refusal = checkWrite(address, value)) {
        return exceptionReply(kWriteSingle, *refusal);
    }
    // The echo carries the station in effect, so a broadcast is answered
    // under the device's own address; it leaves before any restart.
    ByteArray reply(frame.begin(), frame.begin() + 6);
    reply[0] = station_;
    // The CRC is computed anew, since the request's own no longer matches once the station byte
    // has changed.
    reply = AppendCRC(std::move(reply));
    applyWrite(address, value);
    // The flag is cleared here, or every later write would restart the device again.
    if (restartPending_) {
        restartPending_ = false;
        restart();
    }
    return reply;
}

std::optional<ByteArray> DeviceModel::writeRegisters(const ByteArray& frame) {
    // Comes first so that the head fields, up to the byte count in frame[6], can be read without
    // leaving the frame.
    if (frame.size() < rtu::kWriteMultipleHead + 2) {
        return exceptionReply(kWriteMultiple, ExceptionCode::IllegalValue);
    }
    const std::uint16_t start = word(frame, 2);
    const std::uint16_t count = word(frame, 4);
    const std::size_t byteCount = frame[6];
    // Count, byte count and frame length must agree: two registers need a byte count of 4 and four
    // data bytes between head and CRC.
    if (count < 1 || count > kMaxWriteCount || byteCount != 2u * count ||
        frame.size() != rtu::kWriteMultipleHead + byteCount + 2) {
        return exceptionReply(kWriteMultiple, ExceptionCode::IllegalValue);
    }
    // Register 0xFFFF may be the last one, so start 0xFFFF passes with count 1 and fails with
    // count 2. Past this point start + i fits 16 bits.
    if (std::uint32_t{start} + count > 0x10000) {
        return exceptionReply(kWriteMultiple, ExceptionCode::IllegalAddress);
    }
    // Every register is checked before any is written, so a refused request
    // leaves the device as it was. Address faults outrank value faults.
    std::vector<std::uint16_t> values;
    for (std::uint16_t i = 0; i < count; ++i) {
        values.push_back(word(frame, rtu::kWriteMultipleHead + 2u * i));
    }
    std::optional<ExceptionCode> refusal;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto r = checkWrite(static_cast<std::uint16_t>(start + i), values[i]);
        if (r == ExceptionCode::IllegalAddress) {
            return exceptionReply(kWriteMultiple, *r);
        }
        // A value fault is only remembered, since a later register may still have an address
        // fault: a bad value followed by an unmapped address gives IllegalAddress.
        if (r && !refusal) {
            refusal = r;
        }
    }
    if (refusal) {
        return exceptionReply(kWriteMultiple, *refusal);
    }
    ByteArray reply{station_, kWriteMultiple};
    appendWord(reply, start);
    appendWord(reply, count);
    reply = AppendCRC(std::move(reply));
    for (std::uint16_t i = 0; i < count; ++i) {
        applyWrite(static_cast<std::uint16_t>(start + i), values[i]);
    }
    if (restartPending_) {
        restartPending_ = false;
        restart();
    }
    return reply;
}

} // namespace tq80::sim
