# libFuzzer targets for the parsers of outside input (tests/fuzz/*_fuzz.cpp),
# built with clang when VELK_FUZZ is on. scripts/fuzz configures such a build
# and runs every target for a bounded time on its seed corpus.
if(NOT VELK_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELK_FUZZ needs clang with libFuzzer (scripts/fuzz sets it up)")
endif()

# -Wno-unknown-warning-option: the tree's g++-only -Wno-restrict.
set(velk_fuzz_compile -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -Wno-unknown-warning-option)
set(velk_fuzz_link -fsanitize=address,undefined)

# Every library (and program) of the tree is instrumented, so coverage
# guides the fuzzer through the parsers' own code.
get_property(velk_targets DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
foreach(t IN LISTS velk_targets)
  get_target_property(type ${t} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
    target_compile_options(${t} PRIVATE ${velk_fuzz_compile})
  endif()
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${t} PRIVATE ${velk_fuzz_link})
  endif()
endforeach()

file(GLOB velk_fuzz_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp")
add_custom_target(velk_fuzz)
foreach(src IN LISTS velk_fuzz_sources)
  get_filename_component(name "${src}" NAME_WE)
  add_executable(${name} "${src}")
  # The libraries that hold parsers; the command tree is left out.
  target_link_libraries(${name} PRIVATE velk_config velk_repo velk_secrets velk_cliupdate velk_sopstool velk_precommit
                                        velk_devices velk_mobile velk_devenv velk_tools)
  target_compile_options(${name} PRIVATE ${velk_fuzz_compile})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${velk_fuzz_link})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  add_dependencies(velk_fuzz ${name})
endforeach()
