# What the end-to-end tests can use of the system beyond POSIX, found by trying it: Linux has
# all of it, FreeBSD 15 its inotify, macOS 13 and later declare leases (which only programs
# with Apple's entitlement are granted). Each test that needs what is missing says so and
# skips, and each has a portable way, or none, where the system lacks it. With
# MAPTRANSPOSE_TESTS_BEYOND_POSIX off, every one of them is left out, so that a Linux build
# compiles and runs the suite as a system with none of them would; the portable build has it
# off unless it is asked for.
include(CheckCXXSourceCompiles)
if(MAPTRANSPOSE_PORTABLE_POSIX)
  set(tests_beyond_posix_default OFF)
else()
  set(tests_beyond_posix_default ON)
endif()
option(MAPTRANSPOSE_TESTS_BEYOND_POSIX
       "Let the tests use what the system has beyond POSIX: mount namespaces, leases, inotify, /proc"
       ${tests_beyond_posix_default})
set(test_features)

# Each check is tried only where the switch allows it, so that a result kept in the cache
# from another configuration cannot bring one back.
function(test_feature name source)
  if(MAPTRANSPOSE_TESTS_BEYOND_POSIX)
    check_cxx_source_compiles("${source}" ${name})
    if(${name})
      set(test_features ${test_features} ${name} PARENT_SCOPE)
    endif()
  endif()
endfunction()

# A watch that reports every open of a file.
test_feature(MAPTRANSPOSE_HAVE_INOTIFY [[
#include <sys/inotify.h>
int main() { return inotify_add_watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC), "/", IN_OPEN); }
]])
# A mount namespace of the process's own, in which it mounts small file systems, and Linux's
# five-argument mount and lazy unmount.
test_feature(MAPTRANSPOSE_HAVE_MOUNT_NAMESPACES [[
#include <sched.h>
#include <sys/mount.h>
int main() {
  return unshare(CLONE_NEWNS) + mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) +
         umount("/") + umount2("/", MNT_DETACH);
}
]])
# A lease on a file, as file servers take, whose break an open of the file starts.
test_feature(MAPTRANSPOSE_HAVE_LEASES [[
#include <fcntl.h>
int main() { return fcntl(0, F_SETLEASE, F_RDLCK) + fcntl(0, F_GETLEASE); }
]])
# The tests run where they are built, a cross build's for Linux too, under an emulator that
# shows the machine's own /proc; one for another system finds its own there.
if(MAPTRANSPOSE_TESTS_BEYOND_POSIX AND CMAKE_SYSTEM_NAME STREQUAL CMAKE_HOST_SYSTEM_NAME)
  # The kernel's list of the locks held and awaited.
  if(EXISTS /proc/locks)
    list(APPEND test_features MAPTRANSPOSE_HAVE_PROC_LOCKS)
  endif()
  # Each process's state in /proc/PID/stat, the call it sleeps in and the bytes it has read;
  # elsewhere ps tells the state, and nothing the rest.
  if(EXISTS /proc/self/stat)
    list(APPEND test_features MAPTRANSPOSE_HAVE_PROC_STAT)
  endif()
endif()
# The shells that the terminal tests run the program under, wherever the system keeps them;
# a test of one that is missing says so and skips.
foreach(shell bash dash)
  string(TOUPPER ${shell} upper)
  find_program(MAPTRANSPOSE_${upper} ${shell} PATHS /bin /usr/bin /usr/local/bin NO_DEFAULT_PATH)
  if(NOT MAPTRANSPOSE_${upper})
    find_program(MAPTRANSPOSE_${upper} ${shell})
  endif()
  if(MAPTRANSPOSE_${upper})
    list(APPEND test_features "MAPTRANSPOSE_${upper}=\"${MAPTRANSPOSE_${upper}}\"")
  endif()
endforeach()
