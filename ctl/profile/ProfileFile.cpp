// Reading a profile document from a file or standard input: whole, bounded
// in size, and stoppable by Ctrl-C while it waits on a pipe or a terminal.

#include "ctl/profile/Profile.h"

#include "serial/PathText.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tq80::ctl {

namespace {

constexpr const char* kInterrupted = "interrupted before it was read whole; nothing was sent";

struct ReadText {
    std::string text;
    std::string refusal;
    bool interrupted = false;
};

constexpr std::size_t kChunk = 16 * 1024;

bool tooLarge(ReadText& r, const std::string& name) {
    if (r.text.size() <= kMostProfileBytes) {
        return false;
    }
    r.text.clear();
    r.refusal = name + ": larger than 1 MiB, which no profile comes near (dump writes a few "
                       "hundred bytes); nothing was sent";
    return true;
}

// Through the C library, whose read a signal cuts short (EINTR), where the
// C++ file streams would wait on for the rest.
ReadText readFile(std::FILE* f, const std::string& name, const std::function<bool()>& interrupted) {
    ReadText r;
    std::array<char, kChunk> chunk;
    for (;;) {
        if (interrupted()) {
            r.interrupted = true;
            return r;
        }
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        r.text.append(chunk.data(), n);
        if (tooLarge(r, name)) {
            return r;
        }
        if (std::ferror(f)) {
            const int error = errno;
            std::clearerr(f);
            if (error != EINTR) {
                r.refusal = "cannot read " + name + ": " + std::strerror(error);
                return r;
            }
        } else if (std::feof(f)) {
            return r;
        }
    }
}

} // namespace

ParsedProfile readProfile(const std::string& path, std::FILE* input,
                          const std::function<bool()>& interrupted, bool forceRate) {
    const bool standard = path == "-";
    const std::string name = standard ? "standard input" : printablePath(path);
    ReadText r;
    if (standard) {
        if (input == nullptr) {
            return refused<ProfileSettings>("apply -: there is no standard input to read");
        }
        r = readFile(input, name, interrupted);
    } else {
        errno = 0;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            const int error = errno;
            // Opening a pipe waits for its writer; a signal ends the wait.
            if (interrupted()) {
                return refused<ProfileSettings>(name + ": " + kInterrupted, true);
            }
            return refused<ProfileSettings>("cannot read " + name + ": " + std::strerror(error));
        }
        r = readFile(f, name, interrupted);
        std::fclose(f);
    }
    if (r.interrupted) {
        return refused<ProfileSettings>(name + ": " + kInterrupted, true);
    }
    if (!r.refusal.empty()) {
        return refused<ProfileSettings>(r.refusal);
    }
    ParsedProfile parsed = parseProfile(r.text, forceRate);
    if (!parsed) {
        return refused<ProfileSettings>(name + ": " + parsed.error().message +
                                        "; nothing was sent");
    }
    return parsed;
}

} // namespace tq80::ctl
