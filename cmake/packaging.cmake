# Installation and the Debian package: the program, its shell completion
# scripts and its manual page. The scripts and the page are written at build
# time by the program's own command tree, so they cannot drift from --help.
# They need the built program to run here, so a cross build installs the
# program alone.
include(GNUInstallDirs)

install(TARGETS velk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  set(VELK_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

  add_executable(velk_manpage "${PROJECT_SOURCE_DIR}/tools/manpage.cpp")
  target_link_libraries(velk_manpage PRIVATE velk_cmd)
  target_compile_definitions(velk_manpage PRIVATE VELK_VERSION="${VELK_VERSION}" VELK_BUILD="${VELK_BUILD}")

  set(manpage "${VELK_GENERATED_DIR}/man/velk.1")
  add_custom_command(OUTPUT "${manpage}" "${manpage}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VELK_GENERATED_DIR}/man"
    COMMAND velk_manpage "${manpage}"
    # -n: no name or time stamp inside, so the package is reproducible.
    COMMAND gzip -9 -n -k -f "${manpage}"
    DEPENDS velk_manpage
    COMMENT "Writing the manual page velk(1)"
    VERBATIM)

  # Runs `velk completion SHELL` into a file; the update check stays off so
  # a build never reaches for the network.
  set(completion_script "${CMAKE_BINARY_DIR}/write-completion.cmake")
  file(WRITE "${completion_script}" [=[
execute_process(COMMAND "${VELK}" completion "${SHELL}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "velk completion ${SHELL} failed: ${rc}")
endif()
]=])
  set(completion_files)
  foreach(shell bash zsh fish)
    set(out "${VELK_GENERATED_DIR}/completion/velk.${shell}")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${VELK_GENERATED_DIR}/completion"
      COMMAND ${CMAKE_COMMAND} -E env VELK_CLI_DISABLE_AUTO_UPDATE=1
              ${CMAKE_COMMAND} -DVELK=$<TARGET_FILE:velk> -DSHELL=${shell} -DOUT=${out} -P "${completion_script}"
      DEPENDS velk "${completion_script}"
      COMMENT "Writing the ${shell} completion script"
      VERBATIM)
    list(APPEND completion_files "${out}")
  endforeach()
  add_custom_target(velk_shell_files ALL DEPENDS "${manpage}" "${manpage}.gz" ${completion_files})

  install(FILES "${VELK_GENERATED_DIR}/completion/velk.bash"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME velk)
  install(FILES "${VELK_GENERATED_DIR}/completion/velk.zsh"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions" RENAME _velk)
  install(FILES "${VELK_GENERATED_DIR}/completion/velk.fish"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d" RENAME velk.fish)
  install(FILES "${manpage}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk)
set(CPACK_PACKAGE_VERSION "${VELK_VERSION}")
set(CPACK_PACKAGE_VENDOR "Halcyra")
set(CPACK_PACKAGE_CONTACT "Halcyra developers <developers@halcyra.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Halcyra developer CLI")
set(CPACK_PACKAGE_DESCRIPTION
    "Runs Halcyra platform repositories locally, lists and boots mobile devices, manages SOPS-encrypted GitOps secrets, commits safely and keeps itself up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# velk_<version>-<build>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(NOT VELK_BUILD STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELK_BUILD}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# libcurl is opened at run time, so no linker-visible dependency names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, libcurl4 | libcurl3-gnutls")
find_program(VELK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # -z pack-relative-relocs makes the program need glibc 2.36's loader.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6 (>= 2.36)")
endif()
include(CPack)

if(VELK_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_program(VELK_DPKG_DEB dpkg-deb)
  if(VELK_DPKG_DEB)
    add_test(NAME velk.package.deb
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/package/deb_test.sh" "${CMAKE_BINARY_DIR}" "${VELK_VERSION}" "${VELK_BUILD}")
    set_tests_properties(velk.package.deb PROPERTIES TIMEOUT 300)
  endif()
  add_test(NAME velk.package.manpage
    COMMAND python3 "${PROJECT_SOURCE_DIR}/tests/package/manpage_test.py" $<TARGET_FILE:velk> "${manpage}")
endif()
