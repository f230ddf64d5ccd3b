#pragma once

// Standard output or the CSV file. Every write is flushed at once, so that a
// full disk or a closed descriptor is noticed at the write that hit it, with
// the reason the system gave. A regular file named as `file` never keeps a
// write cut short: it is cut back to where that write began, so that a log
// holds whole rows only.

#include "ctl/output/TextOut.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tq80::ctl {

class CheckedOutput {
public:
    CheckedOutput(TextOut& out, std::string name, std::filesystem::path file = {})
        : out_(out)
        , name_(std::move(name))
        , file_(std::move(file)) {}

    bool write(std::string_view text) {
        if (failed_) {
            return false;
        }
        std::error_code error;
        const std::uintmax_t before =
            file_.empty() || !std::filesystem::is_regular_file(file_, error)
                ? kNotAFile
                : std::filesystem::file_size(file_, error);
        errno = 0;
        if (!out_.write(text)) {
            failed_ = true;
            error_ = errno;
            reason_ = errno != 0 ? std::strerror(errno) : "";
            if (!error && before != kNotAFile) {
                cutBack(before);
            }
        }
        return !failed_;
    }
    bool failed() const { return failed_; }
    // The reader of a pipe has gone: nobody takes what follows.
    bool readerLeft() const { return failed_ && error_ == EPIPE; }
    std::string failure() const {
        return "cannot write " + name_ + (reason_.empty() ? "" : ": " + reason_) + cut_;
    }

private:
    static constexpr std::uintmax_t kNotAFile = static_cast<std::uintmax_t>(-1);

    void cutBack(std::uintmax_t size) {
        std::error_code error;
        const std::uintmax_t now = std::filesystem::file_size(file_, error);
        if (error || now <= size) {
            return;
        }
        std::filesystem::resize_file(file_, size, error);
        cut_ = error ? "; the line it left unfinished could not be cut off (" + error.message() +
                           "), so the file ends in a broken line"
                     : "; the line it left unfinished was cut off, so the file ends with its "
                       "last whole line";
    }

    TextOut& out_;
    std::string name_;
    std::filesystem::path file_;
    bool failed_ = false;
    int error_ = 0;
    std::string reason_;
    std::string cut_;
};

} // namespace tq80::ctl
