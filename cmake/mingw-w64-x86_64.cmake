# Cross-build of the Windows binary with Debian's mingw-w64, run under wine.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix flavour: std::thread and std::mutex need winpthreads.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come from the mingw sysroot only, so nothing built for
# Linux can slip into the Windows link; programs (wine, git) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The header-only Debian libraries live in /usr/include beside glibc's headers,
# which must never reach the mingw compiler. A folder holding links to just
# those libraries is put on the include path instead. (Debian's cpp-httplib is
# not among them: its header only declares what a Linux library implements.)
set(_velk_header_links "${CMAKE_BINARY_DIR}/mingw-header-links")
foreach(_velk_entry IN ITEMS nlohmann fmt boost)
  if(NOT EXISTS "/usr/include/${_velk_entry}")
    message(FATAL_ERROR "/usr/include/${_velk_entry} is missing: run scripts/install-deps")
  endif()
  if(NOT EXISTS "${_velk_header_links}/${_velk_entry}")
    file(MAKE_DIRECTORY "${_velk_header_links}")
    file(CREATE_LINK "/usr/include/${_velk_entry}" "${_velk_header_links}/${_velk_entry}" SYMBOLIC)
  endif()
endforeach()
set(CMAKE_CXX_FLAGS_INIT "-isystem ${_velk_header_links}")
set(CMAKE_C_FLAGS_INIT "-isystem ${_velk_header_links}")

# In C++23 mode g++ 12 defines std::type_info::operator== inline in every
# object that compares type_info, while the static libstdc++ built for older
# standards exports its own out-of-line copy from tinfo.o; once anything pulls
# tinfo.o in, the two collide. Both are the same comparison, so the linker
# may keep either (fixed in later GCC releases).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--allow-multiple-definition")
