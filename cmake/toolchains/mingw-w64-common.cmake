# The part that the mingw-w64 cross toolchains share: Debian's compilers
# with POSIX threads (std::thread needs them), static runtimes so that each
# .exe runs alone, and wine to run the test programs.
# The including file sets SORVANEL_MINGW_ARCH (x86_64 or i686) first.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SORVANEL_MINGW_ARCH})
set(_sorvanel_triple ${SORVANEL_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${_sorvanel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_sorvanel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_sorvanel_triple}-windres)

# Libraries built for this target (GoogleTest, libsndfile) live in a prefix
# outside the clone, built once by tools/windows/build_deps.sh.
if(NOT SORVANEL_MINGW_DEPS)
  if(DEFINED ENV{SORVANEL_MINGW_DEPS})
    set(SORVANEL_MINGW_DEPS $ENV{SORVANEL_MINGW_DEPS})
  else()
    set(SORVANEL_MINGW_DEPS /var/cache/sorvanel/mingw-w64-${SORVANEL_MINGW_ARCH})
  endif()
endif()
# try_compile projects read this file again and need the same answer.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVANEL_MINGW_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_sorvanel_triple} ${SORVANEL_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must see the target's .pc files and none of the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${SORVANEL_MINGW_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)
# Everything links statically, so a library's private dependencies too.
set(PKG_CONFIG_ARGN --static)

# No libgcc, libstdc++ or winpthread DLLs beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# CTest, and GoogleTest's discovery at build time, run the programs under
# wine through a wrapper that gives them a private, quiet prefix.
get_filename_component(_sorvanel_source_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_sorvanel_source_root}/tools/windows/wine_run.sh)
# GoogleTest lists a program's tests when CTest first runs, not at build
# time: the build then needs no wine, and the first wine start (which makes
# the prefix, about 7 s) does not meet discovery's 5-second time limit.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
