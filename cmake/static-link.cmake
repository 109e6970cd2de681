# Links a program statically, once a trial link has shown that the C and C++ runtimes, which
# are all that the program links, have their static archives; stops with what is missing.
function(link_statically target)
  if(NOT MAPTRANSPOSE_STATIC_LINKS)
    set(check_dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/static_link_check)
    file(WRITE ${check_dir}/check.cpp "#include <iostream>\nint main() { std::cout << 1; }\n")
    try_compile(links ${check_dir} SOURCES ${check_dir}/check.cpp LINK_OPTIONS -static
                OUTPUT_VARIABLE output)
    if(NOT links)
      string(REGEX MATCHALL "(undefined reference to [^\n]*|cannot find [^\n]*)" reasons "${output}")
      list(REMOVE_DUPLICATES reasons)
      list(SUBLIST reasons 0 10 reasons)
      list(JOIN reasons "\n  " reasons)
      message(FATAL_ERROR "The program does not link statically with the C and C++ runtimes:\n"
                          "  ${reasons}\nInstall their static libraries, or configure with "
                          "-DMAPTRANSPOSE_STATIC=OFF.")
    endif()
    set(MAPTRANSPOSE_STATIC_LINKS ON CACHE INTERNAL "A static link of the runtimes was tried")
  endif()
  target_link_options(${target} PRIVATE -static)
endfunction()
