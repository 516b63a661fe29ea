# Files whose Linux and macOS twins speak to a system interface that only
# one of the two has (CommonCrypto, libproc and sysctl, /proc): they follow
# the system the build is for, also in the VELK_AS_MACOS test build, which
# takes the macOS twin of every other file.
set(VELK_SYSTEM_BOUND_FILES crypto process_tree process_state)

# One static library per folder of src/, with OS-specific files chosen by
# their suffix.
function(velk_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(linux_files OFF)
  set(macos_files OFF)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(linux_files ON)
  endif()
  if(APPLE)
    set(macos_files ON)
  endif()
  set(kept)
  foreach(f IN LISTS all)
    get_filename_component(stem "${f}" NAME_WE)
    string(REGEX REPLACE "_(linux|macos)$" "" twin "${stem}")
    set(linux_file ${linux_files})
    set(macos_file ${macos_files})
    if(VELK_AS_MACOS AND NOT twin IN_LIST VELK_SYSTEM_BOUND_FILES)
      set(linux_file OFF)
      set(macos_file ON)
    endif()
    if(f MATCHES "_windows\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(f MATCHES "_posix\\.cpp$" AND WIN32)
      continue()
    endif()
    if(f MATCHES "_linux\\.cpp$" AND NOT linux_file)
      continue()
    endif()
    if(f MATCHES "_macos\\.cpp$" AND NOT macos_file)
      continue()
    endif()
    list(APPEND kept "${f}")
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/layers.cmake")
velk_read_layers("${PROJECT_SOURCE_DIR}/ARCHITECTURE.md")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ARCHITECTURE.md")

# A library links exactly the libraries its row of the table names.
function(velk_library name)
  velk_sources(srcs "${PROJECT_SOURCE_DIR}/src/${name}")
  add_library(velk_${name} STATIC ${srcs})
  target_include_directories(velk_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  set(deps)
  foreach(d IN LISTS VELK_USES_${name})
    list(APPEND deps velk_${d})
  endforeach()
  target_link_libraries(velk_${name} PUBLIC ${deps})
  # The cross builds compile from scratch on every CI run; one translation
  # unit per library shares the template instantiations its files repeat.
  if(VELK_UNITY)
    set_target_properties(velk_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# The shipped file: third-party code and the C++ runtime inside, only the C
# library dynamic, so self-update replaces one self-contained file and start-up
# pays for no shared-library loading.
function(velk_release_link target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
  elseif(APPLE)
    target_link_options(${target} PRIVATE -Wl,-dead_strip)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -pie
                        -Wl,-z,pack-relative-relocs -Wl,--gc-sections -Wl,--as-needed)
  endif()
endfunction()
