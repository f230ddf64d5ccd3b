/*
 * Makes a randomly named folder in the system's temporary folder, gives out paths inside it, and
 * removes the whole tree when its owner goes.
 */
#include "testkit/TempDir.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tq80::testkit {

namespace {

std::string randomName() {
    std::random_device source;
    std::uniform_int_distribution<unsigned long long> draw;
    // Room enough: 5 characters of prefix, 16 hex digits and the closing zero take 22 of the 32.
    char name[32];
    std::snprintf(name, sizeof name, "tq80-%016llx", draw(source));
    return name;
}

} // namespace

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory says false for a name that is taken: draw again.
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
        const std::filesystem::path candidate = base / randomName();
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
        } else if (ec) {
            // A real error would most likely meet the next name too, so it ends the search at
            // once.
            throw std::system_error(ec, "cannot make a folder in " + base.string());
        }
    }
    if (path_.empty()) {
        throw std::runtime_error("no free name for a folder in " + base.string());
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
}

std::string privateTempPath(const std::string& name) {
    // Made on the first call and shared by later ones.
    static const TempDir folder;
    return folder.file(name);
}

} // namespace tq80::testkit
