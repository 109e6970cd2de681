# Cross-builds for Linux with Debian's cross compilers, which bring their own C and C++
# libraries, and runs what it builds under qemu-user. The file for each architecture names
# cross_triple and cross_qemu, then includes this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every program static, so that qemu needs no -L to find the libraries: with it, every child
# that a dynamically linked program forks spins forever. CMakeLists.txt links them so, with
# the option that cmake/static-link.cmake finds.
set(cross_links_statically ON)
find_program(CROSS_EMULATOR ${cross_qemu})
if(NOT CROSS_EMULATOR)
  message(FATAL_ERROR "${cross_qemu} was not found: apt-get install qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_EMULATOR})
