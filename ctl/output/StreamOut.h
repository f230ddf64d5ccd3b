#pragma once

// A TextOut onto a std::ostream (a CSV file, a test's stream, the Windows
// build's standard streams), flushed at every write so that a failure is
// seen at the write that met it.

#include "ctl/output/TextOut.h"

#include <ostream>

namespace tq80::ctl {

class StreamOut final : public TextOut {
public:
    explicit StreamOut(std::ostream& stream)
        : stream_(stream) {}
    bool write(std::string_view text) override {
        stream_ << text;
        stream_.flush();
        return static_cast<bool>(stream_);
    }

private:
    std::ostream& stream_;
};

} // namespace tq80::ctl
