// The run's process guards on Windows: NUL for closed descriptors, Ctrl-C and Ctrl-Break held.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console/process.h"

namespace {

// Returning TRUE consumes the event: the run goes on and the request is dropped.
BOOL WINAPI hold_event(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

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

void hold_stop_requests() {
  // Fails only without a console, where no such event can come.
  SetConsoleCtrlHandler(hold_event, TRUE);
}
