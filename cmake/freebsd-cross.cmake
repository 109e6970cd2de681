# Cross-builds for FreeBSD 13.5 on x86-64 with clang 19 and lld against FREEBSD_ROOT, a folder
# holding FreeBSD's own usr/include, lib and usr/lib, as its base.txz has them: the system's
# headers and libc++, and the libraries that a dynamic link reads. Nothing it builds runs
# here; the build shows that the sources compile and link against what FreeBSD has.
set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_VERSION 13.5)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The root is named once, on the command line; CMake's trial builds are told it again.
set(FREEBSD_ROOT "" CACHE PATH "FreeBSD's base unpacked: usr/include, lib and usr/lib")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FREEBSD_ROOT)
if(NOT EXISTS "${FREEBSD_ROOT}/usr/include/c++/v1/version" OR NOT EXISTS "${FREEBSD_ROOT}/lib/libc.so.7")
  message(FATAL_ERROR "FREEBSD_ROOT='${FREEBSD_ROOT}' holds no FreeBSD base: unpack its usr/include, "
                      "lib and usr/lib there from FreeBSD's base.txz")
endif()
set(CMAKE_SYSROOT "${FREEBSD_ROOT}")
set(freebsd_triple x86_64-unknown-freebsd13.5)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_C_COMPILER_TARGET ${freebsd_triple})
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_COMPILER_TARGET ${freebsd_triple})
# FreeBSD's own linker is lld; Debian's ld knows no FreeBSD program.
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
