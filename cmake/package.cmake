# Makes one Debian package of the program from a staged tree (run as
# `cmake -P`, by the targets of cmake/debian_package.cmake):
#   PROGRAM      the built program
#   TOOLS        the program's tools folder (links back to the program)
#   VERSION      the package's version
#   SOURCE_DIR   the checkout (packaging/ is read from it)
#   STAGE        an empty folder to stage into (made anew)
#   OUTPUT       the .deb to write
#   STRIP        the strip tool, or empty to keep the program as built
#   COMPRESSION  dpkg-deb's compressor: gzip, xz or none
#   DEPENDS      named runtime packages, comma-separated (added to what the
#                program's libraries need)
#   RECOMMENDS   comma-separated
#   PREINST      optional: a preinst script to add
#   PACKAGE      the package's name (corvantis when not given)
#   CONFLICTS    optional: the packages it conflicts with, comma-separated
#   TEST_KEY_TEXT   the published test key's text as programs carry it
#   ALLOW_TEST_KEY  ON when the program may carry it (test packages only)
cmake_minimum_required(VERSION 3.25)

foreach(required PROGRAM TOOLS VERSION SOURCE_DIR STAGE OUTPUT)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "package: ${required} is not given")
  endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9][0-9A-Za-z.+~-]*$")
  message(FATAL_ERROR "package: \"${VERSION}\" is not a package version")
endif()
if(NOT COMPRESSION)
  set(COMPRESSION gzip)
endif()
if(NOT PACKAGE)
  set(PACKAGE corvantis)
endif()
if(NOT PACKAGE MATCHES "^[a-z0-9][a-z0-9.+-]+$")
  message(FATAL_ERROR "package: \"${PACKAGE}\" is not a package name")
endif()
# A program that trusts the published test key would let anyone who signs
# with it install packages as root: only a test package may carry it.
if(TEST_KEY_TEXT AND NOT ALLOW_TEST_KEY)
  execute_process(COMMAND grep -qaF -- "${TEST_KEY_TEXT}" ${PROGRAM} RESULT_VARIABLE key_found)
  if(key_found EQUAL 0)
    message(FATAL_ERROR "package: ${PROGRAM} carries the published test key; the ${PACKAGE} package is made "
                        "only of a program with the maker's key (configure without CORVANTIS_TEST_UPDATE_KEY)")
  endif()
endif()

set(packaging ${SOURCE_DIR}/packaging)
set(root ${STAGE}/root)
file(REMOVE_RECURSE ${STAGE})

# Every folder of the package is 0755 and every plain file 0644, whatever the
# umask of the build; programs and maintainer scripts are 0755.
set(folder_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
function(stage_folder path)
  set(here ${root})
  string(REPLACE "/" ";" parts "${path}")
  foreach(part IN LISTS parts)
    if(part STREQUAL "")
      continue()
    endif()
    set(here ${here}/${part})
    if(NOT IS_DIRECTORY ${here})
      file(MAKE_DIRECTORY ${here})
      file(CHMOD ${here} PERMISSIONS ${folder_mode})
    endif()
  endforeach()
endfunction()
# Copies FROM to the package path TO with the mode given (file_mode or folder_mode).
function(stage_file from to mode)
  get_filename_component(folder ${to} DIRECTORY)
  stage_folder(${folder})
  file(COPY_FILE ${from} ${root}${to} ONLY_IF_DIFFERENT)
  file(CHMOD ${root}${to} PERMISSIONS ${${mode}})
endfunction()
file(MAKE_DIRECTORY ${root})
file(CHMOD ${root} PERMISSIONS ${folder_mode})

# The program in its own folder under /usr/lib, which is where the service
# accepts a copy as installed; the command on the path leads to it.
stage_file(${PROGRAM} /usr/lib/corvantis/corvantis folder_mode)
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${root}/usr/lib/corvantis/corvantis
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
stage_folder(/usr/bin)
file(CREATE_LINK ../lib/corvantis/corvantis ${root}/usr/bin/corvantis SYMBOLIC)

# The tools folder beside the program, as the build makes it: its links lead
# back to the program, which answers as the tool it is started as.
stage_folder(/usr/lib/corvantis/tools)
file(GLOB tools LIST_DIRECTORIES false ${TOOLS}/*)
foreach(tool IN LISTS tools)
  get_filename_component(name ${tool} NAME)
  if(IS_SYMLINK ${tool})
    file(READ_SYMLINK ${tool} target)
    file(CREATE_LINK ${target} ${root}/usr/lib/corvantis/tools/${name} SYMBOLIC)
  else()
    stage_file(${tool} /usr/lib/corvantis/tools/${name} folder_mode)
  endif()
endforeach()

file(GLOB units ${packaging}/systemd/*.service)
foreach(unit IN LISTS units)
  get_filename_component(name ${unit} NAME)
  stage_file(${unit} /usr/lib/systemd/system/${name} file_mode)
endforeach()
file(GLOB policies ${packaging}/polkit/*.policy)
foreach(policy IN LISTS policies)
  get_filename_component(name ${policy} NAME)
  stage_file(${policy} /usr/share/polkit-1/actions/${name} file_mode)
endforeach()
stage_file(${packaging}/corvantis.desktop /usr/share/applications/corvantis.desktop file_mode)
stage_file(${packaging}/icons/corvantis.svg /usr/share/icons/hicolor/scalable/apps/corvantis.svg file_mode)
stage_file(${packaging}/debian/copyright /usr/share/doc/corvantis/copyright file_mode)

# What the program's libraries need, from the packages that hold them.
set(shlibs_work ${STAGE}/shlibs)
file(MAKE_DIRECTORY ${shlibs_work}/debian)
file(WRITE ${shlibs_work}/debian/control "Source: corvantis\n\nPackage: corvantis\nArchitecture: amd64\n")
execute_process(COMMAND dpkg-shlibdeps -O -e${root}/usr/lib/corvantis/corvantis
                WORKING_DIRECTORY ${shlibs_work}
                OUTPUT_VARIABLE shlibs RESULT_VARIABLE shlibs_failed ERROR_VARIABLE shlibs_said)
if(shlibs_failed)
  message(FATAL_ERROR "package: dpkg-shlibdeps could not read the program's libraries: ${shlibs_said}")
endif()
string(REGEX MATCH "shlibs:Depends=([^\n]*)" _ "${shlibs}")
set(depends "${CMAKE_MATCH_1}")
if(depends STREQUAL "")
  message(FATAL_ERROR "package: dpkg-shlibdeps named no library packages")
endif()
if(DEPENDS)
  string(APPEND depends ", ${DEPENDS}")
endif()
foreach(field depends RECOMMENDS)
  string(REPLACE "," ", " ${field} "${${field}}")
  string(REGEX REPLACE " +" " " ${field} "${${field}}")
endforeach()

# Installed-Size in KiB, as dpkg counts it: each file rounded up.
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${root}/*)
set(kib 0)
foreach(path IN LISTS staged)
  if(NOT IS_SYMLINK ${path})
    file(SIZE ${path} bytes)
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endif()
endforeach()

stage_folder(/DEBIAN)
set(control ${root}/DEBIAN/control)
file(READ ${packaging}/debian/control.in text)
string(REPLACE "@PACKAGE@" "${PACKAGE}" text "${text}")
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
if(CONFLICTS)
  string(REPLACE "," ", " conflicts "${CONFLICTS}")
  string(REPLACE "\nDepends:" "\nConflicts: ${conflicts}\nDepends:" text "${text}")
endif()
string(REPLACE "@INSTALLED_SIZE@" "${kib}" text "${text}")
string(REPLACE "@DEPENDS@" "${depends}" text "${text}")
string(REPLACE "@RECOMMENDS@" "${RECOMMENDS}" text "${text}")
if(NOT RECOMMENDS)
  string(REGEX REPLACE "Recommends: *\n" "" text "${text}")
endif()
file(WRITE ${control} "${text}")
file(CHMOD ${control} PERMISSIONS ${file_mode})

# The checksums of the package's plain files, which dpkg --verify reads.
set(sums "")
foreach(path IN LISTS staged)
  if(NOT IS_SYMLINK ${path})
    file(MD5 ${path} sum)
    file(RELATIVE_PATH relative ${root} ${path})
    string(APPEND sums "${sum}  ${relative}\n")
  endif()
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${sums}")
file(CHMOD ${root}/DEBIAN/md5sums PERMISSIONS ${file_mode})

foreach(script postinst prerm postrm)
  stage_file(${packaging}/debian/${script} /DEBIAN/${script} folder_mode)
endforeach()
if(PREINST)
  stage_file(${PREINST} /DEBIAN/preinst folder_mode)
endif()

get_filename_component(output_folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_folder})
execute_process(COMMAND dpkg-deb --root-owner-group -Z${COMPRESSION} --build ${root} ${OUTPUT}.new
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUTPUT}.new ${OUTPUT})
file(REMOVE_RECURSE ${STAGE})
