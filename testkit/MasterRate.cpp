// termios2 reports the bit rate as a number; its header cannot share a translation
// unit with <termios.h>.
#include <asm/termbits.h>
#include <optional>
#include <sys/ioctl.h>

namespace tq80::test {

std::optional<long> masterRate(int masterFd) {
    struct termios2 tio {};
    if (::ioctl(masterFd, TCGETS2, &tio) != 0) {
        return std::nullopt;
    }
    return static_cast<long>(tio.c_ospeed);
}

} // namespace tq80::test
