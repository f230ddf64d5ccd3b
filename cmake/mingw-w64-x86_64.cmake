# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# variant, which std::thread and std::mutex need). Everything is linked
# statically, libgcc, libstdc++ and winpthread included, so that the programs
# run on a bare Windows without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TQ80_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TQ80_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TQ80_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TQ80_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TQ80_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# -O2 rather than CMake's -O3: GCC 12 at -O3 warns falsely (-Wrestrict) inside
# std::string's operator+, and the warning-free build matters more than what
# -O3 would gain here. The programs ship stripped.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE "-s" CACHE STRING "Linker flags of the Release build")
