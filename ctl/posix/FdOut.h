#pragma once

// Standard output and standard error as the system's descriptors: each
// write goes out at once, whole, as a flushed stream's would.

#include "ctl/output/TextOut.h"

#include <unistd.h>

namespace tq80::ctl {

class FdOut final : public TextOut {
public:
    explicit FdOut(int fd)
        : fd_(fd) {}
    bool write(std::string_view text) override {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_;
};

} // namespace tq80::ctl
