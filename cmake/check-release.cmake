# Fails unless maptranspose.1 and CHANGELOG.md both name release VERSION, with one date.
# Run as: cmake -DVERSION=1.0.0 -DSOURCE_DIR=... -P check-release.cmake
file(STRINGS ${SOURCE_DIR}/maptranspose.1 man_header REGEX "^\\.TH ")
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md release REGEX "^## \\[${VERSION}\\] - ")
string(REGEX REPLACE ".* - " "" release_date "${release}")
set(expected ".TH MAPTRANSPOSE 1 ${release_date} \"maptranspose ${VERSION}\" \"User Commands\"")
if(release STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no line '## [${VERSION}] - DATE' for the version of CMakeLists.txt")
elseif(NOT release_date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "CHANGELOG.md gives ${VERSION} the date '${release_date}', not YYYY-MM-DD")
elseif(NOT man_header STREQUAL expected)
  message(FATAL_ERROR "maptranspose.1 must name version ${VERSION} and its date in CHANGELOG.md:\n"
                      "  it has:   ${man_header}\n  expected: ${expected}")
endif()
message("maptranspose.1 and CHANGELOG.md name ${VERSION} of ${release_date}")
