#include "sim/FrameLog.h"

#include <ctime>

namespace tq80::sim {

FrameLog::~FrameLog() {
    if (file_) {
        std::fclose(file_);
    }
}

bool FrameLog::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void FrameLog::entry(const std::string& what, const ByteArray& bytes) {
    if (!file_) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(file_, "%s.%03ld %s %s\n", stamp, now.tv_nsec / 1'000'000, what.c_str(),
                 GetHEXString(bytes).c_str());
    // A test or a user reading the log while the simulator runs sees every
    // frame at once.
    std::fflush(file_);
}

} // namespace tq80::sim
