# 32-bit x86 Linux build on an x86-64 Debian host: the native compilers with -m32
# (g++-multilib) and the i386 multiarch libraries (zlib1g-dev:i386, libsqlite3-dev:i386, ...).
# The programs run natively, so the whole test suite runs as it does on x86-64.
#   cmake -S . -B build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# find_package and find_library look in the i386 multiarch folders (lib/i386-linux-gnu)
# rather than in the host's.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
