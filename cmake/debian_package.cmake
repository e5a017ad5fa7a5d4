# The Debian package of the program: `cmake --build --preset release --target
# package` makes corvantis_<version>_amd64.deb in the build folder, staged by
# cmake/package.cmake and built with dpkg-deb. With CORVANTIS_TEST_PACKAGES the
# target test_packages also makes the packages the installation runs of the
# tests install into a throwaway root (test-packages/ in the build folder).
if(NOT TARGET corvantis)
  return()
endif()
find_program(CORVANTIS_DPKG_DEB dpkg-deb)
find_program(CORVANTIS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT CORVANTIS_DPKG_DEB OR NOT CORVANTIS_DPKG_SHLIBDEPS)
  message(STATUS "dpkg-deb or dpkg-shlibdeps (dpkg-dev) not found: no package target")
  return()
endif()

# The Debian packages the program needs at run time beside its libraries.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/runtime-packages runtime_lines REGEX "^[A-Za-z]+:")
foreach(field Depends Recommends)
  string(TOUPPER ${field} upper)
  set(CORVANTIS_PACKAGE_${upper})
  foreach(line IN LISTS runtime_lines)
    if(line MATCHES "^${field}:(.*)$")
      separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_1}")
      list(APPEND CORVANTIS_PACKAGE_${upper} ${words})
    endif()
  endforeach()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/runtime-packages)

set(CORVANTIS_PACKAGE_SOURCES
  ${CMAKE_SOURCE_DIR}/cmake/package.cmake
  ${CMAKE_SOURCE_DIR}/packaging/debian/control.in
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
  ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
  ${CMAKE_SOURCE_DIR}/packaging/corvantis.desktop
  ${CMAKE_SOURCE_DIR}/packaging/icons/corvantis.svg)
file(GLOB CORVANTIS_PACKAGE_UNITS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/systemd/*.service
     ${CMAKE_SOURCE_DIR}/packaging/polkit/*.policy)
list(APPEND CORVANTIS_PACKAGE_SOURCES ${CORVANTIS_PACKAGE_UNITS})

# The published test key's text as programs carry it: a package named as the
# release refuses a program that holds it.
file(READ ${CORVANTIS_FIXTURE_UPDATE_KEY} fixture_key_bytes HEX)
execute_process(COMMAND base64 -w0 ${CORVANTIS_FIXTURE_UPDATE_KEY} OUTPUT_VARIABLE CORVANTIS_TEST_KEY_TEXT
                COMMAND_ERROR_IS_FATAL ANY)

# corvantis_debian_package(OUTPUT <file> PROGRAM <target> VERSION <version>
#                          [NAME <package>] [CONFLICTS <packages>] [TEST_KEY]
#                          [STRIP] [COMPRESSION gzip|none] [PREINST <file>])
# The command that makes one package of the program built by <target>, named
# corvantis unless NAME says otherwise. Only with TEST_KEY may the program
# carry the published test key.
function(corvantis_debian_package)
  cmake_parse_arguments(PARSE_ARGV 0 arg "STRIP;TEST_KEY" "OUTPUT;PROGRAM;VERSION;COMPRESSION;PREINST;NAME;CONFLICTS" "")
  if(NOT arg_NAME)
    set(arg_NAME corvantis)
  endif()
  set(allow_test_key OFF)
  if(arg_TEST_KEY)
    set(allow_test_key ON)
  endif()
  if(NOT arg_COMPRESSION)
    set(arg_COMPRESSION gzip)
  endif()
  set(strip "")
  if(arg_STRIP)
    set(strip ${CMAKE_STRIP})
  endif()
  list(JOIN CORVANTIS_PACKAGE_DEPENDS "," depends)
  list(JOIN CORVANTIS_PACKAGE_RECOMMENDS "," recommends)
  get_filename_component(name ${arg_OUTPUT} NAME)
  get_filename_component(folder ${arg_OUTPUT} DIRECTORY)
  file(RELATIVE_PATH shown ${CMAKE_BINARY_DIR} ${arg_OUTPUT})
  set(extra_depends)
  if(arg_PREINST)
    list(APPEND extra_depends ${arg_PREINST})
  endif()
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND}
            -DPROGRAM=$<TARGET_FILE:${arg_PROGRAM}>
            -DTOOLS=$<TARGET_FILE_DIR:corvantis>/tools
            -DVERSION=${arg_VERSION}
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DSTAGE=${folder}/${name}.stage
            -DOUTPUT=${arg_OUTPUT}
            -DSTRIP=${strip}
            -DCOMPRESSION=${arg_COMPRESSION}
            -DDEPENDS=${depends}
            -DRECOMMENDS=${recommends}
            -DPREINST=${arg_PREINST}
            -DPACKAGE=${arg_NAME}
            -DCONFLICTS=${arg_CONFLICTS}
            -DTEST_KEY_TEXT=${CORVANTIS_TEST_KEY_TEXT}
            -DALLOW_TEST_KEY=${allow_test_key}
            -P ${CMAKE_SOURCE_DIR}/cmake/package.cmake
    DEPENDS ${arg_PROGRAM} corvantis ${CORVANTIS_PACKAGE_SOURCES} ${extra_depends}
    COMMENT "Making the Debian package ${shown}" VERBATIM)
endfunction()

# A tree whose program carries the published test key (built with the tests)
# makes a package told apart from the release: its own name and version, in
# conflict with the release, so that it never passes for it. The release's
# package refuses such a program.
file(READ ${CORVANTIS_BUILT_IN_KEY} built_in_key_bytes HEX)
if(built_in_key_bytes STREQUAL fixture_key_bytes)
  set(CORVANTIS_DEB ${CMAKE_BINARY_DIR}/corvantis-testkey_${PROJECT_VERSION}+testkey_amd64.deb)
  corvantis_debian_package(OUTPUT ${CORVANTIS_DEB} PROGRAM corvantis VERSION ${PROJECT_VERSION}+testkey STRIP
                           NAME corvantis-testkey CONFLICTS corvantis TEST_KEY)
else()
  set(CORVANTIS_DEB ${CMAKE_BINARY_DIR}/corvantis_${PROJECT_VERSION}_amd64.deb)
  corvantis_debian_package(OUTPUT ${CORVANTIS_DEB} PROGRAM corvantis VERSION ${PROJECT_VERSION} STRIP)
endif()
add_custom_target(package DEPENDS ${CORVANTIS_DEB})

# The packages of the installation runs: version N and version N+1 of the
# program (the test programs corvantis_test and corvantis_test_next, which
# carry the test key and short update timings), and N+1 again with a preinst
# that waits while the run's marker file exists (an installer that hangs).
# Left uncompressed and unstripped: they are made and installed once per test
# run. CORVANTIS_TEST_PACKAGES is declared with the build info in
# CMakeLists.txt, which makes the test programs.
if(CORVANTIS_TEST_PACKAGES)
  if(NOT TARGET corvantis_test OR NOT TARGET corvantis_test_next)
    message(FATAL_ERROR "CORVANTIS_TEST_PACKAGES: the test programs corvantis_test and corvantis_test_next are not built")
  endif()
  set(package_next_version ${CORVANTIS_NEXT_VERSION})
  set(package_program corvantis_test)
  set(package_next_program corvantis_test_next)
  set(test_folder ${CMAKE_BINARY_DIR}/test-packages)
  set(test_debs ${test_folder}/corvantis_${PROJECT_VERSION}_amd64.deb
                ${test_folder}/corvantis_${package_next_version}_amd64.deb
                ${test_folder}/hang/corvantis_${package_next_version}_amd64.deb)
  corvantis_debian_package(OUTPUT ${test_folder}/corvantis_${PROJECT_VERSION}_amd64.deb
                           PROGRAM ${package_program} VERSION ${PROJECT_VERSION} COMPRESSION none TEST_KEY)
  corvantis_debian_package(OUTPUT ${test_folder}/corvantis_${package_next_version}_amd64.deb
                           PROGRAM ${package_next_program} VERSION ${package_next_version} COMPRESSION none TEST_KEY)
  corvantis_debian_package(OUTPUT ${test_folder}/hang/corvantis_${package_next_version}_amd64.deb
                           PROGRAM ${package_next_program} VERSION ${package_next_version} COMPRESSION none TEST_KEY
                           PREINST ${CMAKE_SOURCE_DIR}/tests/e2e/root/hang_preinst.sh)
  add_custom_target(test_packages DEPENDS ${test_debs})
endif()
