# velk-darwin-arm64: Apple silicon, macOS 12 or later.
#   cmake -S . -B build-darwin-arm64 -G Ninja -DVELK_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/zig-aarch64-macos.cmake
set(VELK_ZIG_ARCH arm64)
set(VELK_ZIG_TARGET aarch64-macos.12.0)
include("${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake")
