// The libFuzzer entry points of one harness, chosen at compile time.

#include "fuzz/Harness.h"

#ifdef TQ80_FUZZ_NEEDS_QT
#include <QApplication>
#endif

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
#ifdef TQ80_FUZZ_NEEDS_QT
    // The real window needs an application object; it never shows.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    static QApplication* app = new QApplication(qtArgc, qtArgv);
    (void)app;
#endif
    (void)argc;
    (void)argv;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TQ80_FUZZ_HARNESS(data, size);
    return 0;
}
