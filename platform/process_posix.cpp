// The standard descriptors on POSIX: /dev/null for any that is closed at start.
#include <fcntl.h>
#include <unistd.h>

#include "platform/process.h"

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
