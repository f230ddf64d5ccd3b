#include "ctl/win32/Win32Ports.h"

namespace tq80::ctl {

SerialLibrary& Win32Ports::numbered() {
    if (!numbered_) {
        numbered_ = std::make_unique<Win32SerialLibrary>();
    }
    return *numbered_;
}

SerialLibrary& Win32Ports::forDevice(const std::string& path, int& port) {
    single_ = std::make_unique<Win32SerialLibrary>(std::vector<std::string>{path});
    port = 1;
    return *single_;
}

Win32SerialLibrary* Win32Ports::asWin32(SerialLibrary& library) const {
    if (&library == numbered_.get()) {
        return numbered_.get();
    }
    if (&library == single_.get()) {
        return single_.get();
    }
    return nullptr;
}

std::string Win32Ports::deviceName(SerialLibrary& library, int port) {
    const Win32SerialLibrary* w = asWin32(library);
    return w ? w->deviceName(port).value_or("") : std::string();
}

std::string Win32Ports::openFailure(SerialLibrary& library, int port) {
    const Win32SerialLibrary* w = asWin32(library);
    return w ? w->lastError(port) : std::string();
}

} // namespace tq80::ctl
