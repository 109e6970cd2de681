# What the end-to-end tests can use of the system beyond POSIX, found by trying it; each test
# that needs what is missing says so and skips. MAPTRANSPOSE_PORTABLE_POSIX leaves out those
# that have a portable form to test in their place, as on a system that has none of them; it
# keeps the watch and the mount namespace, without which their tests only skip, so that the
# portable build still runs a full disk against the program's own fallbacks.
include(CheckCXXSourceCompiles)
set(test_features)
# A watch that reports every open of a file.
check_cxx_source_compiles("#include <sys/inotify.h>
int main() { return inotify_add_watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC), \"/\", IN_OPEN); }"
                          MAPTRANSPOSE_HAVE_INOTIFY)
# A mount namespace of the process's own, in which it mounts a small file system.
check_cxx_source_compiles("#include <sched.h>
#include <sys/mount.h>
int main() {
  return unshare(CLONE_NEWNS) + mount(nullptr, \"/\", nullptr, MS_REC | MS_PRIVATE, nullptr) +
         umount(\"/\");
}" MAPTRANSPOSE_HAVE_MOUNT_NAMESPACES)
foreach(feature MAPTRANSPOSE_HAVE_INOTIFY MAPTRANSPOSE_HAVE_MOUNT_NAMESPACES)
  if(${feature})
    list(APPEND test_features ${feature})
  endif()
endforeach()
if(NOT MAPTRANSPOSE_PORTABLE_POSIX)
  # The kernel's list of the locks held and awaited. The tests run where they are built, a
  # cross build's too, under an emulator that shows the machine's own /proc.
  if(EXISTS /proc/locks)
    list(APPEND test_features MAPTRANSPOSE_HAVE_PROC_LOCKS)
  endif()
  # Each process's state in /proc/PID/stat; elsewhere ps tells it.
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
