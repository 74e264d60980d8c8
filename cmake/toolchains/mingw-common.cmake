# What both Windows toolchain files share; they set ORVEX_MINGW_TRIPLE first.
#
# The -posix compilers: the -win32 thread model of GCC 12 has no std::thread or std::mutex,
# and the plain compiler names point to whichever variant was installed last.
# ORVEX_WINDOWS_DEPS names the folder of the dependencies that tools/setup-windows.sh built
# (include/ and lib/ with SQLite and GoogleTest); zlib comes from the mingw sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ORVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVEX_MINGW_TRIPLE}-windres)
set(ORVEX_DLLTOOL ${ORVEX_MINGW_TRIPLE}-dlltool)

if(NOT ORVEX_WINDOWS_DEPS AND DEFINED ENV{ORVEX_WINDOWS_DEPS})
    set(ORVEX_WINDOWS_DEPS $ENV{ORVEX_WINDOWS_DEPS})
endif()
# try_compile projects run this file again: pass the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEX_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVEX_MINGW_TRIPLE} ${ORVEX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in statically (libstdc++, libgcc, winpthread, zlib, SQLite): DLLs and
# programs import only system DLLs.
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, not the import library of zlib1.dll
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# GCC 12's string code in the mingw libstdc++ headers warns at -O3 of memcpy/memcmp bounds
# beyond the largest object (paths where a size would be negative, which the code rules
# out); with ORVEX_WERROR those warnings would fail the build. The Linux builds keep them.
set(CMAKE_CXX_FLAGS_INIT
    "-Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict")

# Test programs run under wine.
find_program(ORVEX_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVEX_WINE})
