# GoogleTest's module for test binaries that run under an emulator (wine for
# Windows, qemu for linux-arm64). Every emulated process costs a fraction of
# a second to start, so instead of one ctest per test (discovery runs the
# binary once more, then once per test) each binary is registered as a few
# shards that GoogleTest splits among themselves (GTEST_TOTAL_SHARDS /
# GTEST_SHARD_INDEX). The shards run side by side under ctest -j, and a
# failing shard's output names the failed tests.
include("${CMAKE_ROOT}/Modules/GoogleTest.cmake")

set(VELK_EMULATED_TEST_SHARDS 4 CACHE STRING "GoogleTest shards per test binary under an emulator")

function(gtest_discover_tests target)
  cmake_parse_arguments(arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;XML_OUTPUT_DIR;DISCOVERY_MODE"
    "EXTRA_ARGS;PROPERTIES;TEST_FILTER" ${ARGN})
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(filter)
  if(arg_TEST_FILTER)
    set(filter "--gtest_filter=${arg_TEST_FILTER}")
  endif()
  # Stand-ins for programs wine lacks (VELK_WINE_FAKES_BIN, set by the
  # caller) go on the Windows PATH; wine's Z: drive is the Linux root.
  set(wine_path)
  if(VELK_WINE_FAKES_BIN)
    set(wine_path "WINEPATH=Z:${VELK_WINE_FAKES_BIN}")
  endif()
  math(EXPR last "${VELK_EMULATED_TEST_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(name "${arg_TEST_PREFIX}${target}.shard${index}${arg_TEST_SUFFIX}")
    add_test(NAME "${name}" COMMAND ${target} ${filter} ${arg_EXTRA_ARGS}
             WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
    set(env "GTEST_TOTAL_SHARDS=${VELK_EMULATED_TEST_SHARDS}" "GTEST_SHARD_INDEX=${index}" ${wine_path})
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${env}" ${arg_PROPERTIES})
  endforeach()
endfunction()
