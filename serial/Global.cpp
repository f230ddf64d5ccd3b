#include "serial/Global.h"

#include <charconv>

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
        std::int32_t rate = 0;
        const auto [end, ec] =
            std::from_chars(row.name.data(), row.name.data() + row.name.size(), rate);
        if (ec == std::errc() && end == row.name.data() + row.name.size() && rate == baudrate) {
            return row.code;
        }
    }
    return -1;
}

std::int32_t CodeToBaud(std::int32_t rateCode) {
    if (rateCode < 0 || rateCode >= kRateCount) {
        return -1;
    }
    const std::string_view name = RateTable()[static_cast<std::size_t>(rateCode)].name;
    std::int32_t rate = -1;
    std::from_chars(name.data(), name.data() + name.size(), rate);
    return rate;
}

} // namespace tq80::Global
