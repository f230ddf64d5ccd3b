/*
 * Loads the module, looks up the function by name, calls it with a growing buffer and splits the
 * answer into texts; a failure of either of the first two steps is returned as a reason.
 */
#include "ctl/posix/PortsModuleTexts.h"

#include "ctl/System.h"
#include "ctl/qt/PortsModule.h"

namespace tq80::ctl {

OrReason<std::vector<std::string>> portsModuleTexts(const std::string& path, const char* symbol) {
    const auto handle = sys::loadModule(path);
    if (!handle) {
        return OrReason<std::vector<std::string>>::failure(handle.error());
    }
    const auto list = reinterpret_cast<Tq80ctlSystemPorts>(sys::moduleSymbol(*handle, symbol));
    if (list == nullptr) {
        return OrReason<std::vector<std::string>>::failure(path + " is not tq80ctl's port module");
    }
    std::string buf(4096, '\0');
    // A result larger than the buffer is the size needed. The loop asks again after growing, since
    // the list may have grown meanwhile.
    for (std::size_t needed = list(buf.data(), buf.size()); needed > buf.size();
         needed = list(buf.data(), buf.size())) {
        buf.resize(needed);
    }
    buf.resize(list(buf.data(), buf.size()));
    std::vector<std::string> texts;
    for (std::size_t start = 0; start < buf.size();) {
        const std::size_t end = buf.find('\0', start);
        texts.push_back(buf.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

} // namespace tq80::ctl
