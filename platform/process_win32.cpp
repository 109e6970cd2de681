// The standard descriptors on Windows: NUL for any that is closed at start.
#include <fcntl.h>
#include <io.h>

#include "platform/process.h"

void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) >= 0) {
      continue;
    }
    const int null_fd = _open("NUL", _O_RDWR | _O_BINARY);
    if (null_fd != -1 && null_fd != fd) {
      // Should the copy fail, the map file still stays above the three: map_file_open
      // moves it.
      _dup2(null_fd, fd);
      _close(null_fd);
    }
  }
}
