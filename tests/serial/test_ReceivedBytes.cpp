#include "serial/ReceivedBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tq80 {
namespace {

// Appends and takes in turn, as a library does between the driver and its
// callers: every byte comes out once, in the order it came in, whatever the
// pieces it came in and was asked for in.
TEST(ReceivedBytes, HandsOutEveryByteOnceInOrder) {
    struct Step {
        std::string in;  // appended first
        std::size_t ask; // then taken, this many at most
        std::string out; // what the take gives
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"nothing there", {{"", 4, ""}}},
        {"all at once", {{"abc", 3, "abc"}, {"", 3, ""}}},
        {"more asked than there", {{"ab", 8, "ab"}}},
        {"in pieces", {{"abcdef", 2, "ab"}, {"", 3, "cde"}, {"", 9, "f"}}},
        {"appended while some wait", {{"abcd", 1, "a"}, {"ef", 2, "bc"}, {"g", 9, "defg"}}},
        {"appended once all are out", {{"ab", 2, "ab"}, {"cd", 1, "c"}, {"", 1, "d"}}},
        {"a take of nothing", {{"ab", 0, ""}, {"", 2, "ab"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedBytes bytes;
        std::size_t waiting = 0;
        for (const Step& s : c.steps) {
            bytes.append(reinterpret_cast<const std::uint8_t*>(s.in.data()), s.in.size());
            waiting += s.in.size();
            EXPECT_EQ(bytes.size(), waiting);
            std::vector<std::uint8_t> buf(s.ask + 1, '#');
            const std::size_t n = bytes.take(buf.data(), s.ask);
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)),
                      s.out);
            // Nothing beyond what it gives is written.
            EXPECT_EQ(buf[n], '#');
            waiting -= n;
            EXPECT_EQ(bytes.size(), waiting);
            EXPECT_EQ(bytes.empty(), waiting == 0);
        }
    }
}

TEST(ReceivedBytes, ClearDropsWhatWaits) {
    ReceivedBytes bytes;
    const std::uint8_t in[] = {1, 2, 3};
    bytes.append(in, 3);
    std::uint8_t out[3] = {};
    ASSERT_EQ(bytes.take(out, 1), 1u);
    bytes.clear();
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.take(out, 3), 0u);
    bytes.append(in + 2, 1);
    ASSERT_EQ(bytes.take(out, 3), 1u);
    EXPECT_EQ(out[0], 3);
}

} // namespace
} // namespace tq80
