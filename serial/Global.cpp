/*
 * Translates between serial bit rates and rate codes through one table kept for the whole process.
 * Both lookups reach it through RateTable, which fills it on first use, so callers need no set-up
 * call. Rates are stored only as text and parsed when looked up.
 */
#include "serial/Global.h"

#include "modbus/NumberText.h"

namespace tq80::Global {

namespace {

std::array<RateRow, kRateCount> rateTable{};
bool rateTableFilled = false;

} // namespace

void InitLineTables() {
    if (rateTableFilled) {
        return;
    }
    rateTable = {{{0, "50"},     {1, "75"},      {2, "110"},     {3, "134"},     {4, "150"},
                  {5, "300"},    {6, "600"},     {7, "1200"},    {8, "1800"},    {9, "2400"},
                  {10, "4800"},  {11, "7200"},   {12, "9600"},   {13, "19200"},  {14, "38400"},
                  {15, "57600"}, {16, "115200"}, {17, "230400"}, {18, "460800"}, {19, "921600"}}};
    rateTableFilled = true;
}

const std::array<RateRow, kRateCount>& RateTable() {
    InitLineTables();
    return rateTable;
}

std::int32_t BaudToCode(std::int32_t baudrate) {
    for (const RateRow& row : RateTable()) {
        if (ReadInteger(row.name, {}) == baudrate) {
            return row.code;
        }
    }
    return -1;
}

std::int32_t CodeToBaud(std::int32_t rateCode) {
    if (rateCode < 0 || rateCode >= kRateCount) {
        return -1;
    }
    // The code serves as the index, so row n must hold code n: 12 finds "9600" and gives 9600.
    const auto rate = ReadInteger(RateTable()[static_cast<std::size_t>(rateCode)].name, {});
    return rate ? static_cast<std::int32_t>(*rate) : -1;
}

} // namespace tq80::Global
