# Links a program statically, once a trial link has shown that the C and C++ runtimes, which
# are all that the program links, have their static archives; stops with what the linker
# found missing, in its own words. Where the C library has what it takes (Debian's amd64 and
# arm64 do, its armhf does not), the program is a static position-independent one
# (-static-pie), which the kernel loads at a random address as it does a dynamic program.

# The option that links a program statically, in `out`: -static-pie where a trial link with
# it gives a static program of ELF type DYN, else -static.
function(static_link_option out)
  if(NOT MAPTRANSPOSE_STATIC_LINKS)
    set(check_dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/static_link_check)
    file(WRITE ${check_dir}/check.cpp "#include <iostream>\nint main() { std::cout << 1; }\n")
    try_compile(links ${check_dir} SOURCES ${check_dir}/check.cpp LINK_OPTIONS -static
                OUTPUT_VARIABLE output)
    if(NOT links)
      # The linker's own lines, as each words them: GNU ld's and gold's "cannot find" and
      # "undefined reference", lld's "unable to find library" and "undefined symbol", Apple's
      # "library not found"; not the compiler driver's and the build tool's summaries.
      string(REGEX MATCHALL "[^\n]*(error|cannot find|undefined|not found|unable to)[^\n]*"
             reasons "${output}")
      list(FILTER reasons EXCLUDE REGEX
           "collect2|linker command failed|ld returned|\\*\\*\\*|make(\\[[0-9]+\\])?:|ninja:|^Change Dir")
      if(NOT reasons)
        # Words that none of those use: the output's last lines.
        string(REGEX MATCHALL "[^\n]+" reasons "${output}")
        list(LENGTH reasons count)
        set(first 0)
        if(count GREATER 5)
          math(EXPR first "${count} - 5")
        endif()
        list(SUBLIST reasons ${first} 5 reasons)
      endif()
      list(TRANSFORM reasons STRIP)
      list(REMOVE_DUPLICATES reasons)
      list(SUBLIST reasons 0 10 reasons)
      list(JOIN reasons "\n  " reasons)
      if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
        set(remedy "macOS links no program statically: configure with -DMAPTRANSPOSE_STATIC=OFF.")
      else()
        set(remedy "Install the static libraries that it names, or configure with -DMAPTRANSPOSE_STATIC=OFF.")
      endif()
      message(FATAL_ERROR "The program does not link statically with the C and C++ runtimes; "
                          "the linker said:\n  ${reasons}\n${remedy}")
    endif()
    set(MAPTRANSPOSE_STATIC_LINKS ON CACHE INTERNAL "A static link of the runtimes was tried")
  endif()
  if(NOT DEFINED MAPTRANSPOSE_STATIC_OPTION)
    set(check_dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/static_pie_check)
    file(WRITE ${check_dir}/check.cpp "#include <iostream>\nint main() { std::cout << 1; }\n")
    try_compile(pie_links ${check_dir} SOURCES ${check_dir}/check.cpp LINK_OPTIONS -static-pie
                COPY_FILE ${check_dir}/static-pie)
    # A compiler that does not know the option may link another kind of program with it:
    # only the ELF headers tell a static-pie.
    set(option -static)
    if(pie_links AND CMAKE_READELF)
      execute_process(COMMAND ${CMAKE_READELF} -h -l ${check_dir}/static-pie
                      OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE read)
      if(read EQUAL 0 AND headers MATCHES "Type: +DYN" AND NOT headers MATCHES "program interpreter")
        set(option -static-pie)
      endif()
    endif()
    message(STATUS "Static programs link with ${option}")
    set(MAPTRANSPOSE_STATIC_OPTION ${option} CACHE INTERNAL "How a static program links")
  endif()
  set(${out} ${MAPTRANSPOSE_STATIC_OPTION} PARENT_SCOPE)
endfunction()

function(link_statically target)
  static_link_option(option)
  target_link_options(${target} PRIVATE ${option})
endfunction()
