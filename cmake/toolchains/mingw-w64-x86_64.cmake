# Cross build for 64-bit Windows, the build that the tests run under Wine:
#   cmake -S . -B build-win64 --toolchain cmake/toolchains/mingw-w64-x86_64.cmake
set(KESMZN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# ctest runs the Windows test programs under wine64. Debian's wine64 package puts the program in
# /usr/lib/wine without a wine64 command on the path. Without it the tests still build, and the Wine
# prefix test of ctest fails saying so.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KESMZN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(KESMZN_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESMZN_WINE64})
  endif()
endif()
