# Cross build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64).
#
#   cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# The "-posix" compiler is the one whose thread model carries std::thread and
# std::mutex. Everything is linked statically, so the programs run on Windows
# (or under Wine) without the compiler's DLLs next to them. CTest runs the
# test programs through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELLUP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELLUP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLUP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLUP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELLUP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Where the test programs run: Wine's loader, unless the caller names another.
set(VELLUP_WINE "/usr/lib/wine/wine64" CACHE FILEPATH "Wine loader that runs the Windows programs")
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELLUP_WINE}")

