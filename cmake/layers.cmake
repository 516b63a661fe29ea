# The table "Which library may use which" in ARCHITECTURE.md is the one
# statement of the layering: velk_library links from it and the check below
# refuses an include that crosses a line the table does not draw. Usable from
# a CMakeLists (configure time) and in script mode (the ctest check).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# Sets VELK_LAYER_LIBS (the libraries in table order) and VELK_USES_<lib>
# (its row) in the caller's scope.
function(velk_read_layers architecture_md)
  file(STRINGS "${architecture_md}" rows REGEX "^\\| `[a-z]+` \\|")
  set(libs)
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^\\| `([a-z]+)` \\|([^|]*)\\|" _ "${row}")
    set(lib "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "`[a-z]+`" uses "${CMAKE_MATCH_2}")
    string(REPLACE "`" "" uses "${uses}")
    list(APPEND libs "${lib}")
    set(VELK_USES_${lib} "${uses}" PARENT_SCOPE)
  endforeach()
  if(NOT libs)
    message(FATAL_ERROR "${architecture_md}: the table of which library may use which is missing")
  endif()
  set(VELK_LAYER_LIBS "${libs}" PARENT_SCOPE)
endfunction()

# Fails with every offending include named: a folder of src/ without a row,
# a row without a folder, or a file including from a library its row does
# not name. Files of every OS are read, so a Windows-only include is held to
# the same table on a Linux build.
function(velk_check_layers source_dir)
  velk_read_layers("${source_dir}/ARCHITECTURE.md")
  set(problems)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${source_dir}/src" "${source_dir}/src/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${source_dir}/src/${entry}" AND NOT entry IN_LIST VELK_LAYER_LIBS)
      list(APPEND problems "src/${entry}/ is not in the table")
    endif()
  endforeach()
  foreach(lib IN LISTS VELK_LAYER_LIBS)
    if(NOT IS_DIRECTORY "${source_dir}/src/${lib}")
      list(APPEND problems "the table names ${lib}, which has no folder in src/")
      continue()
    endif()
    file(GLOB files "${source_dir}/src/${lib}/*.h" "${source_dir}/src/${lib}/*.cpp")
    foreach(f IN LISTS files)
      file(STRINGS "${f}" includes REGEX "^#include \"[a-z_]+/")
      foreach(inc IN LISTS includes)
        string(REGEX MATCH "^#include \"([a-z_]+)/" _ "${inc}")
        set(used "${CMAKE_MATCH_1}")
        if(NOT used STREQUAL lib AND NOT used IN_LIST VELK_USES_${lib})
          file(RELATIVE_PATH rel "${source_dir}" "${f}")
          list(APPEND problems "${rel} includes from ${used}/, which the row of ${lib} does not name")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "the libraries break the table of ARCHITECTURE.md:\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velk_check_layers("${VELK_SOURCE_DIR}")
endif()
