# What the end-to-end tests can use of the system beyond POSIX, found by trying it; each test
# that needs what is missing says so and skips. MAPTRANSPOSE_PORTABLE_POSIX leaves them all
# out, as on a system that has none of them.
include(CheckCXXSourceCompiles)
set(test_features)
if(NOT MAPTRANSPOSE_PORTABLE_POSIX)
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
  # The kernel's list of the locks held and awaited. The tests run where they are built, a
  # cross build's too, under an emulator that shows the machine's own /proc.
  if(EXISTS /proc/locks)
    list(APPEND test_features MAPTRANSPOSE_HAVE_PROC_LOCKS)
  endif()
endif()
