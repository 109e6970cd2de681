# Links a program statically, once a trial link has shown that the C and C++ runtimes, which
# are all that the program links, have their static archives; stops with what the linker
# found missing, in its own words.
function(link_statically target)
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
  target_link_options(${target} PRIVATE -static)
endfunction()
