/*
 * Reports a broken property on stderr, naming the input if a name was set beforehand, then flushes
 * and aborts, so control never returns to the failed check.
 */
#include "fuzz/Harness.h"

#include <cstdio>
#include <cstdlib>

namespace tq80::fuzz {

namespace {

std::string& inputName() {
    static std::string name;
    return name;
}

} // namespace

void SetInputName(std::string name) {
    inputName() = std::move(name);
}

void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "\n%s:%d: broken property%s%s: %s\n", file, line,
                 inputName().empty() ? "" : " on ", inputName().c_str(), what.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace tq80::fuzz
