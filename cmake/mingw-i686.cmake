# Cross-builds the 32-bit Windows console program with Debian's MinGW-w64
# (package g++-mingw-w64-i686) and runs the tests under Wine:
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
# mingw-x86_64.cmake reuses this file for the 64-bit build.
if(NOT KESTRINO_MINGW_TRIPLE)
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(KESTRINO_MINGW_TRIPLE i686-w64-mingw32)
endif()
# The "posix" thread model: GoogleTest needs std::mutex, which the "win32"
# model of GCC 12 lacks. Its winpthread is linked in statically below.
set(CMAKE_C_COMPILER ${KESTRINO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRINO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRINO_MINGW_TRIPLE}-windres)

# Libraries and headers come from the target's tree only; build tools from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRINO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every runtime library (libgcc, libstdc++, winpthread) is linked in, so the
# executables run without any DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs the cross-built tests through Wine. Debian's "wine" starts the
# 32-bit loader; the 64-bit one is called by its own name.
if(KESTRINO_MINGW_TRIPLE STREQUAL "x86_64-w64-mingw32")
  find_program(KESTRINO_WINE NAMES wine64 PATHS /usr/lib/wine)
else()
  find_program(KESTRINO_WINE NAMES wine wine-stable)
endif()
if(KESTRINO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRINO_WINE})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
