// The run's process guards on POSIX: /dev/null for closed descriptors, blocked stop signals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "console/process.h"

void fill_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) {
      continue;
    }
    // open takes the lowest free number, which is this one. Should it fail, the map file
    // still stays above the three: map_file_open moves it.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != fd && null_fd != -1) {
      close(null_fd);
    }
  }
}

void hold_stop_requests() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    sigaddset(&stops, sig);
  }
  // Blocked, not handled: a blocked signal stays pending, and the process's end drops it.
  // sigprocmask fails only on arguments that are invalid, which these are not.
  sigprocmask(SIG_BLOCK, &stops, nullptr);
}
