# Cross build for 64-bit Windows with mingw-w64 (posix thread model), tests
# run under Wine:
#   cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LORVAN_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${LORVAN_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${LORVAN_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${LORVAN_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${LORVAN_MINGW_TRIPLE}-gcc-ar-posix ${LORVAN_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${LORVAN_MINGW_TRIPLE}-gcc-ranlib-posix ${LORVAN_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${LORVAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (ctest, try_run) run under Wine; the 64-bit loader first.
find_program(LORVAN_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(LORVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LORVAN_WINE})
endif()
