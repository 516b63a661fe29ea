# Installation and the Debian package: the program, its shell completion
# scripts and its manual page. The scripts and the page are written at build
# time by the program's own command tree, so they cannot drift from --help.
# They need the built program to run here: natively, or through the
# toolchain's emulator (linux-arm64 under qemu), so both Debian packages carry
# them; the other cross builds install the program alone.
include(GNUInstallDirs)

install(TARGETS velk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VELK_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
set(VELK_RUNS_HERE OFF)
if(NOT WIN32 AND (NOT CMAKE_CROSSCOMPILING OR (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CROSSCOMPILING_EMULATOR)))
  set(VELK_RUNS_HERE ON)
endif()

if(VELK_RUNS_HERE)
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
execute_process(COMMAND ${EMULATOR} "${VELK}" completion "${SHELL}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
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
              ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DVELK=$<TARGET_FILE:velk>
              -DSHELL=${shell} -DOUT=${out} -P "${completion_script}"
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
# Lines of at most 80 columns, as lintian asks; CPack indents them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "velk is the developer command-line tool of the Halcyra platform. Run inside"
  "a checkout of a platform repository, it starts the local development server"
  "with the right ports, tools and Docker services, lists and boots Android and"
  "iOS devices, manages the SOPS-encrypted GitOps secrets, commits safely"
  "through its pre-commit check and keeps itself up to date."
  ""
  "The package installs the program, its bash, zsh and fish completion and the"
  "manual page velk(1).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# velk_<version>-<build>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(VELK_DEB_VERSION "${VELK_VERSION}")
if(NOT VELK_BUILD STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELK_BUILD}")
  string(APPEND VELK_DEB_VERSION "-${VELK_BUILD}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# libcurl is opened at run time, so no linker-visible dependency names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, libcurl4 | libcurl3-gnutls")
find_program(VELK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  # CPack would name the machine's own architecture, and dpkg-shlibdeps reads
  # only the machine's own libraries.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(VELK_DPKG_SHLIBDEPS OFF)
endif()
if(VELK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # -z pack-relative-relocs makes the program need glibc 2.36's loader.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6 (>= 2.36)")
endif()

# What Debian's policy asks of every package beside its files: the copyright
# in the machine-readable format, a changelog.Debian.gz (non-native: the
# version has a build number), and lintian's overrides with their reasons.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # A changelog dated by the last commit, or by SOURCE_DATE_EPOCH, keeps the
  # package the same from one build of a commit to the next.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP VELK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  else()
    execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE _velk_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _velk_git)
    if(_velk_git EQUAL 0 AND _velk_epoch MATCHES "^[0-9]+$")
      # string(TIMESTAMP) reads the date to print only from the environment.
      set(ENV{SOURCE_DATE_EPOCH} "${_velk_epoch}")
      string(TIMESTAMP VELK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
      unset(ENV{SOURCE_DATE_EPOCH})
    else()
      string(TIMESTAMP VELK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    endif()
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" "${VELK_GENERATED_DIR}/doc/changelog.Debian" @ONLY)
  set(changelog "${VELK_GENERATED_DIR}/doc/changelog.Debian.gz")
  add_custom_command(OUTPUT "${changelog}"
    COMMAND gzip -9 -n -k -f "${VELK_GENERATED_DIR}/doc/changelog.Debian"
    DEPENDS "${VELK_GENERATED_DIR}/doc/changelog.Debian"
    COMMENT "Compressing changelog.Debian"
    VERBATIM)
  add_custom_target(velk_deb_files ALL DEPENDS "${changelog}")
  set(docdir "${CMAKE_INSTALL_DATADIR}/doc/velk")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${changelog}" DESTINATION "${docdir}")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/velk.lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME velk)
endif()
include(CPack)

if(VELK_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_program(VELK_DPKG_DEB dpkg-deb)
  if(VELK_DPKG_DEB)
    add_test(NAME velk.package.deb
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/package/deb_test.sh" "${CMAKE_BINARY_DIR}" "${VELK_VERSION}" "${VELK_BUILD}")
    set_tests_properties(velk.package.deb PROPERTIES TIMEOUT 300)
    add_test(NAME velk.package.deb_policy
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/package/deb_policy_test.sh" "${CMAKE_BINARY_DIR}")
    set_tests_properties(velk.package.deb_policy PROPERTIES TIMEOUT 300)
  endif()
  add_test(NAME velk.package.manpage
    COMMAND python3 "${PROJECT_SOURCE_DIR}/tests/package/manpage_test.py" $<TARGET_FILE:velk> "${manpage}")
  add_test(NAME velk.package.manifests
    COMMAND python3 "${PROJECT_SOURCE_DIR}/tests/package/package_manifests_test.py")
endif()
