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
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "shift a whole .MAP file by an X and a Y offset, in place
 Adds the offsets to the header point and every wall and sprite of a map.")
include(CPack)
