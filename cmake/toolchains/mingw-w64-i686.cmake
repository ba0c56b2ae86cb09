# Cross build for 32-bit Windows with Debian's mingw-w64 (POSIX threads).
# cmake -S . -B build-mingw-i686 --toolchain cmake/toolchains/mingw-w64-i686.cmake
set(SORVANEL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# SSE2 arithmetic instead of x87: x87 keeps intermediates in 80 bits, and a
# result that rounds differently (a velocity at the 127 boundary) would make
# this build's MIDI bytes differ from every other build's. GCC realigns the
# stack for SSE on this target by itself (-mstackrealign is its default).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
