# velk-darwin-amd64: Intel Macs, macOS 12 or later.
#   cmake -S . -B build-darwin-amd64 -G Ninja -DVELK_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/zig-x86_64-macos.cmake
set(VELK_ZIG_ARCH x86_64)
set(VELK_ZIG_TARGET x86_64-macos.12.0)
include("${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake")
