// The terminal test for standard output on POSIX.
#include <unistd.h>

#include "console/terminal.h"

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}
