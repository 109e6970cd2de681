# Links a program statically, once a trial link has shown that every library it links has a
# static archive and that they link together with the runtimes; stops with what is missing.

# The libraries that `target` and the targets it links name by name, in order, each once.
function(named_link_libraries target out)
  set(names)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if(NOT libraries)
    set(libraries)
  endif()
  foreach(library IN LISTS libraries)
    if(TARGET ${library})
      named_link_libraries(${library} more)
      list(APPEND names ${more})
    elseif(library MATCHES "^[A-Za-z0-9_+.-]+$")
      list(APPEND names ${library})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# `static_only`: what the static archives need beyond the libraries named on the targets,
# as their shared libraries would bring it themselves.
function(link_statically target static_only)
  named_link_libraries(${target} libraries)
  set(wanted ${libraries} ${static_only})
  if(NOT MAPTRANSPOSE_STATIC_LINKS STREQUAL "links: ${wanted}")
    set(missing)
    set(own_archives)
    set(other_archives)
    foreach(library IN LISTS wanted)
      find_library(static_${library} NAMES lib${library}.a)
      if(static_${library} AND library IN_LIST libraries)
        list(APPEND own_archives ${static_${library}})
      elseif(static_${library})
        list(APPEND other_archives ${static_${library}})
      else()
        list(APPEND missing lib${library}.a)
      endif()
    endforeach()
    if(missing)
      list(JOIN missing ", " missing)
      message(FATAL_ERROR "A static link needs these static libraries, which were not found: "
                          "${missing}. Install them, or configure with -DMAPTRANSPOSE_STATIC=OFF.")
    endif()
    # Every member of the target's own libraries goes in, so that their needs show here and
    # not only once the program links.
    set(whole)
    if(own_archives)
      set(whole -Wl,--whole-archive ${own_archives} -Wl,--no-whole-archive)
    endif()
    set(check_dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/static_link_check)
    file(WRITE ${check_dir}/check.cpp "#include <iostream>\nint main() { std::cout << 1; }\n")
    try_compile(links ${check_dir} SOURCES ${check_dir}/check.cpp
                LINK_OPTIONS -static LINK_LIBRARIES ${whole} ${other_archives}
                OUTPUT_VARIABLE output)
    if(NOT links)
      list(JOIN wanted ", " shown)
      string(REGEX MATCHALL "(undefined reference to [^\n]*|cannot find [^\n]*)" reasons "${output}")
      list(REMOVE_DUPLICATES reasons)
      list(SUBLIST reasons 0 10 reasons)
      list(JOIN reasons "\n  " reasons)
      message(FATAL_ERROR "The program does not link statically with ${shown} and the runtimes:\n"
                          "  ${reasons}\nInstall what is missing, or configure with "
                          "-DMAPTRANSPOSE_STATIC=OFF.")
    endif()
    set(MAPTRANSPOSE_STATIC_LINKS "links: ${wanted}" CACHE INTERNAL "The libraries a static link was tried with")
  endif()
  target_link_options(${target} PRIVATE -static)
  # By name after the target's own, so that the archives' needs follow them on the line.
  target_link_libraries(${target} PRIVATE ${libraries} ${static_only})
endfunction()
