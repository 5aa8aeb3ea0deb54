# Cross build for aarch64 Linux with Debian's cross compiler and the :arm64
# builds of the libraries installed beside the native ones (multiarch).
# scripts/test-arm64.sh installs all of it, configures a tree with
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# and runs the tests under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

# Libraries and CMake package files are looked up in the multiarch folders
# of this architecture (/usr/lib/aarch64-linux-gnu), headers in /usr/include;
# programs (pkg-config, node, python) are the build machine's own.

# pkg-config reads only the arm64 .pc files and the architecture-free ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs the build made run through qemu's user-mode emulator: the build's
# own generators, every test, and the programs the tests start. "-L /" takes
# the loader and libraries from the multiarch folders; the cross toolchain's
# own /usr/aarch64-linux-gnu holds a loader that does not match them, and
# programs hang at start-up with it.
find_program(TESSEL_QEMU_AARCH64 qemu-aarch64-static)
if(NOT TESSEL_QEMU_AARCH64)
  set(TESSEL_QEMU_AARCH64 qemu-aarch64-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${TESSEL_QEMU_AARCH64};-L;/")
