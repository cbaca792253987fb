# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC 12), whose
# packages `scripts/install-deps.sh windows` installs. `make windows` and
# `make windows-test` use it; by hand:
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-thread flavour: its libstdc++ has std::thread, std::mutex and
# std::condition_variable (on winpthreads); GCC 12's win32 flavour has none.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers only from the mingw tree (zlib from
# libz-mingw-w64-dev), never the Linux ones; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: libstdc++, libgcc and winpthread linked in, and
# zlib's static library rather than its import library (-static does not
# reach a library named by its full path), so nimbrel-cli.exe needs no DLL
# beside it and the tests run under wine without a PATH to the runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# No Qt for mingw here: nimbrel-cli and the tests that need none. Debian's
# libgtest is built for Linux, so GoogleTest is built from its sources
# (the googletest package) with this compiler.
set(NIMBREL_QT OFF CACHE BOOL "Build the window and everything else that needs Qt")
set(NIMBREL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the project")

# ctest runs each test program under wine, in a prefix of this build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)

# CLI11 is headers only; its stand-in copies them away from /usr/include.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "CLI11's package configuration")
