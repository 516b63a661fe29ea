# Cross-build of the linux-arm64 file with Debian's aarch64 cross compiler and
# the arm64 libraries of dpkg multiarch (scripts/install-arm64); the tests run
# under qemu user emulation.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries come from the arm64 multiarch folders only (/usr/lib/aarch64-linux-gnu),
# never the host's; the header-only libraries in /usr/include serve both.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The multiarch loader sits at /lib/ld-linux-aarch64.so.1, where qemu finds it
# without QEMU_LD_PREFIX; programs the tests start (velk, the probes) run
# through binfmt_misc, which scripts/test-arm64 switches on.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
