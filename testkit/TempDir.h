#pragma once

// Temporary folders and files for tests. Other checkouts of the project run
// the same tests on the same machine at the same time, so every name is
// drawn at random, never taken from the test's name alone.

#include <string>

namespace tq80::testkit {

// A fresh folder in the system's temporary folder, removed with all it holds
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // A path inside the folder; nothing is made there.
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// A path in a folder of this process alone, removed with the folder when the
// process ends.
std::string privateTempPath(const std::string& name);

} // namespace tq80::testkit
