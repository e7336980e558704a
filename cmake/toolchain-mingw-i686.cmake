# Cross-building for 32-bit Windows with Debian's mingw-w64 i686 toolchain
# (scripts/install-deps.sh --windows installs it). Windows programs built this
# way run under Wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VANTELRIC_MINGW_TRIPLE i686-w64-mingw32)
# The posix thread variant: GCC 12's win32 variant has no std::mutex or
# std::thread. Its runtime is then linked statically, see platform/windows.cmake.
set(CMAKE_C_COMPILER ${VANTELRIC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTELRIC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTELRIC_MINGW_TRIPLE}-windres)

# Headers and libraries come from the cross sysroot only; build tools from the
# host.
set(CMAKE_FIND_ROOT_PATH /usr/${VANTELRIC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in the project's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
