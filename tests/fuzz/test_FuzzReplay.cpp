// Every seed and every kept finding of each fuzz harness, replayed. A broken
// property aborts the run with the input's name and what broke.

#include "fuzz/Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Harness {
    const char* name;
    void (*run)(const std::uint8_t*, std::size_t);
};

// Without it GoogleTest prints the pointers' bytes, and the test's full name
// would change from build to build.
void PrintTo(const Harness& h, std::ostream* out) {
    *out << h.name;
}

std::vector<fs::path> inputsIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& e : fs::directory_iterator(dir)) {
            // Notes beside the inputs say what each finding was.
            if (e.is_regular_file() && e.path().extension() != ".md") {
                files.push_back(e.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::size_t replay(const Harness& h, const fs::path& dir) {
    const auto files = inputsIn(dir);
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        tq80::fuzz::SetInputName(f.string());
        h.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    tq80::fuzz::SetInputName({});
    return files.size();
}

class FuzzReplay : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, SeedsAndKeptFindingsBreakNothing) {
    const fs::path root = TQ80_FUZZ_DIR;
    const Harness& h = GetParam();
    EXPECT_GT(replay(h, root / "corpus" / h.name), 0u) << "no seeds for " << h.name;
    replay(h, root / "regressions" / h.name);
}

// Empty and one-byte inputs are the shortest scripts each harness must take.
TEST_P(FuzzReplay, TheShortestInputsBreakNothing) {
    const Harness& h = GetParam();
    h.run(nullptr, 0);
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        h.run(&byte, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay,
                         ::testing::Values(Harness{"codec_text", tq80::fuzz::CodecText},
                                           Harness{"receive_tick", tq80::fuzz::ReceiveTick},
                                           Harness{"reply_decoder", tq80::fuzz::ReplyDecoder},
                                           Harness{"gateway_link", tq80::fuzz::GatewayLink},
                                           Harness{"ctl_command_line", tq80::fuzz::CtlCommandLine},
                                           Harness{"sim_command_line", tq80::fuzz::SimCommandLine},
                                           Harness{"profile_reader", tq80::fuzz::ProfileReader},
                                           Harness{"daemon_config", tq80::fuzz::DaemonConfig},
                                           Harness{"http_request", tq80::fuzz::HttpRequest}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
