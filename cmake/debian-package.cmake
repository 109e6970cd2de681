# The Debian package: the manual page and the changelog gzipped as Debian policy asks, the
# copyright file in Debian's machine-readable form, and CPack's DEB generator.
find_program(GZIP gzip REQUIRED)
find_program(DATE date REQUIRED)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(maintainer "the maptranspose authors <authors@maptranspose.invalid>")

# A package without a Debian revision ships its one changelog in Debian's own form: this
# release's entries of CHANGELOG.md, each bullet an item.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG.md)
file(STRINGS CHANGELOG.md release REGEX "^## \\[${PROJECT_VERSION}\\] - ")
string(REGEX REPLACE ".* - " "" release_date "${release}")
file(READ CHANGELOG.md changes)
string(REGEX REPLACE ".*\n## \\[${PROJECT_VERSION}\\][^\n]*\n" "" changes "${changes}")
string(REGEX REPLACE "\n## .*" "" changes "${changes}")
string(REGEX REPLACE "\n### [^\n]*\n" "" changes "${changes}")
string(REGEX REPLACE "\n- " "\n  * " changes "\n${changes}")
string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" changes "${changes}")
string(STRIP "${changes}" changes)
execute_process(COMMAND ${DATE} -R -u -d "${release_date} 12:00" OUTPUT_VARIABLE changed_at
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/changelog
     "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n  ${changes}\n\n"
     " -- ${maintainer}  ${changed_at}\n")

# -n leaves the name and time out, so the same sources give the same package.
set(manual_page ${CMAKE_CURRENT_SOURCE_DIR}/maptranspose.1)
set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
foreach(doc IN ITEMS manual_page debian_changelog)
  get_filename_component(name ${${doc}} NAME)
  add_custom_command(
    OUTPUT ${name}.gz
    COMMAND ${GZIP} -9nc ${${doc}} > ${name}.gz
    DEPENDS ${${doc}}
    VERBATIM)
endforeach()
add_custom_target(debian_docs ALL DEPENDS maptranspose.1.gz changelog.gz)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/maptranspose.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright THIRD-PARTY-NOTICES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${doc_dir})
install(FILES examples/square_room.map DESTINATION ${doc_dir}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the maptranspose authors")
set(CPACK_PACKAGE_CONTACT ${maintainer})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING)
  # CPack would take the machine's own architecture from dpkg; the package is for the one
  # that the compiler builds for.
  find_program(DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target_triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${target_triple} -q DEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  if(NOT program_is_static)
    message(FATAL_ERROR "A cross-built Debian package needs -DMAPTRANSPOSE_STATIC=ON: dpkg-shlibdeps "
                        "cannot read the libraries of ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} programs "
                        "unless dpkg has that architecture")
  endif()
endif()
if(program_is_static)
  # A static program needs no library, so the package depends on nothing; lintian takes a
  # static program for a mistake unless told.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  string(CONCAT overrides "# Static, so that it runs with no library of its architecture installed.\n"
         "${PROJECT_NAME}: statically-linked-binary [usr/bin/${PROJECT_NAME}]\n")
  if(MAPTRANSPOSE_STATIC_OPTION STREQUAL "-static-pie")
    # A static-pie program has the ELF type of a shared library, and lintian takes it for one
    # that links no C library.
    string(APPEND overrides "# Static and position independent (-static-pie).\n"
           "${PROJECT_NAME}: shared-library-lacks-prerequisites [usr/bin/${PROJECT_NAME}]\n")
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides "${overrides}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "shift a whole .MAP file by an X and a Y offset, in place
 Adds the offsets to the header point and every wall and sprite of a map.")
include(CPack)
