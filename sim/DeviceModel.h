#pragma once

// The TQ80 as a Modbus RTU slave: its holding registers and how it answers a
// request frame. Pure logic without time or I/O, so that tests, the virtual
// serial line and tq80sim all share the same device.

#include "device/Registers.h"
#include "device/Settings.h"
#include "modbus/Codec.h"
#include "sim/LineSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>

namespace tq80::sim {

using tq80::ByteArray;

enum class ExceptionCode : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalAddress = 0x02,
    IllegalValue = 0x03,
};

class DeviceModel {
public:
    static constexpr std::uint16_t kMaxReadCount = 125;
    static constexpr std::uint16_t kMaxWriteCount = 123;

    explicit DeviceModel(std::uint32_t seed = std::random_device{}());

    // One whole received frame, CRC included. Gives the reply frame, or
    // std::nullopt for silence (bad CRC, another station, too short).
    std::optional<ByteArray> handleFrame(const ByteArray& frame);

    // Settings in effect now; written settings wait for a restart.
    LineSettings lineSettings() const { return line_; }
    std::uint8_t station() const { return station_; }

    // Both set the value in effect and the stored register at once, as a
    // device configured before power-up. Out-of-range values throw
    // std::invalid_argument (a station of the device's range; a bit rate of
    // its list, parity 0..2, stop bits 1..2).
    void setStation(std::uint8_t station);
    void setLineSettings(LineSettings settings);

    // Channels are 1..8; others throw std::out_of_range.
    void setTemperature(int channel, std::int16_t tenths);
    std::int16_t temperature(int channel) const;
    void setSensorError(int channel, bool error);
    bool sensorError(int channel) const;
    // Offsets outside the device's range throw std::invalid_argument.
    void setOffset(int channel, std::int16_t tenths);
    std::int16_t offset(int channel) const;
    void setModuleTemperature(std::int16_t tenths);
    void setSensorType(std::uint16_t type);

    std::uint16_t randomId() const { return randomId_; }
    int restartCount() const { return restartCount_; }

    // What a read of the register gives; throws std::out_of_range for an
    // address that is not in the map.
    std::uint16_t registerValue(std::uint16_t address) const;

private:
    std::optional<std::uint16_t> readRegister(std::uint16_t address) const;
    std::optional<ExceptionCode> checkWrite(std::uint16_t address, std::uint16_t value) const;
    void applyWrite(std::uint16_t address, std::uint16_t value);
    void restart();
    std::uint16_t freshRandomId();
    static std::size_t channelIndex(int channel);

    std::optional<ByteArray> readRegisters(const ByteArray& frame) const;
    std::optional<ByteArray> writeRegister(const ByteArray& frame);
    std::optional<ByteArray> writeRegisters(const ByteArray& frame);
    ByteArray exceptionReply(std::uint8_t function, ExceptionCode code) const;

    std::mt19937 rng_;

    // In effect until the next restart.
    std::uint8_t station_ = 1;
    LineSettings line_;

    // Stored registers; station and line codes take effect at a restart.
    std::uint16_t storedStation_ = 1;
    std::uint16_t baudCode_ = device::baudCodeOf(LineSettings{}.baud).value();
    std::uint16_t stopCode_ = 0;
    std::uint16_t parityCode_ = 0;
    std::uint16_t sensorType_ = 0;

    std::array<std::int16_t, device::kChannels> temperatures_{};
    std::array<std::int16_t, device::kChannels> offsets_{};
    std::array<bool, device::kChannels> sensorErrors_{};
    std::int16_t moduleTemperature_ = 300;

    std::uint16_t randomId_ = 0;
    int restartCount_ = 0;
    bool restartPending_ = false;
};

} // namespace tq80::sim
