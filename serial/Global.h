#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tq80::Global {

constexpr int kRateCount = 20;

struct RateRow {
    int code;
    std::string_view name;
};

// Fills the rate table once per process; later calls do nothing.
void InitLineTables();

// The rate table: 20 rows, code 0 ("50") to 19 ("921600"). Filled on first use.
const std::array<RateRow, kRateCount>& RateTable();

// The rate code of a bit rate, or -1 when the table has no such rate.
std::int32_t BaudToCode(std::int32_t baudrate);

// The bit rate of a rate code, or -1 for a code outside the table.
std::int32_t CodeToBaud(std::int32_t rateCode);

} // namespace tq80::Global
