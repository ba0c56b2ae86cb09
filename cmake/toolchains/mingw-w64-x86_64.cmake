# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads).
# cmake -S . -B build-mingw-x86_64 --toolchain cmake/toolchains/mingw-w64-x86_64.cmake
set(SORVANEL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
