#include "ctl/System.h"

#include <csignal>
#include <dlfcn.h>
#include <unistd.h>

namespace tq80::ctl::sys {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) {
    if (gInterrupted) {
        _exit(130);
    }
    gInterrupted = 1;
}

} // namespace

void catchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() {
    return gInterrupted != 0;
}

std::string executableDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return ".";
    }
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void* loadModule(const std::string& path, std::string& whyNot) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        whyNot = dlerror();
    }
    return handle;
}

void* moduleSymbol(void* module, const char* name) {
    return dlsym(module, name);
}

void useUtf8Console() {}

void useFineSleeps() {}

} // namespace tq80::ctl::sys
