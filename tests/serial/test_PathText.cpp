#include "serial/PathText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq80 {
namespace {

TEST(PathText, TellsUtf8AndShowsEveryOtherByteEscaped) {
    struct Case {
        std::string path;
        bool utf8;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
        {"", true, ""},
        // Characters of other scripts stay as they are.
        {"/tmp/串口-ü", true, "/tmp/串口-ü"},
        {"/tmp/\xf0\x9f\x94\x8c", true, "/tmp/\xf0\x9f\x94\x8c"},
        // Bytes that are no UTF-8 character.
        {"/tmp/a\xff", false, "/tmp/a\\xff"},
        {"/tmp/\x80x", false, "/tmp/\\x80x"},
        {"/tmp/\xc3", false, "/tmp/\\xc3"},
        {"/tmp/\xe4\xb8", false, "/tmp/\\xe4\\xb8"},
        {"/tmp/\xc0\xaf", false, "/tmp/\\xc0\\xaf"},                   // overlong '/'
        {"/tmp/\xe0\x80\xaf", false, "/tmp/\\xe0\\x80\\xaf"},          // overlong '/'
        {"/tmp/\xed\xa0\x80", false, "/tmp/\\xed\\xa0\\x80"},          // a surrogate
        {"/tmp/\xf4\x90\x80\x80", false, "/tmp/\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
        // Control characters are UTF-8, but not shown as they are.
        {"/tmp/a\nb\x1b[2J\x7f", true, "/tmp/a\\x0ab\\x1b[2J\\x7f"},
        {"/tmp/\xc2\x9b"
         "1m",
         true, "/tmp/\\xc2\\x9b1m"},
        {"/tmp/\xc2\xa0", true, "/tmp/\xc2\xa0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(isUtf8(c.path), c.utf8);
        EXPECT_EQ(printablePath(c.path), c.shown);
    }
}

} // namespace
} // namespace tq80
