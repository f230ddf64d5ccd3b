#pragma once

// The simulator's record of the line: every frame received and sent, one
// line each, with the local time to the millisecond.

#include "modbus/Codec.h"

#include <cstdio>
#include <string>

namespace tq80::sim {

class FrameLog {
public:
    FrameLog() = default;
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    ~FrameLog();

    // Appends to the file at path; false when it cannot be opened (errno says
    // why). Without it, entries go nowhere.
    bool open(const std::string& path);

    // "2026-01-31 14:05:09.123 RX 01 03 00 00 00 01 84 0A"
    void entry(const std::string& what, const ByteArray& bytes);

private:
    std::FILE* file_ = nullptr;
};

} // namespace tq80::sim
