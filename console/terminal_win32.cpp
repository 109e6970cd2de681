// The terminal test for standard output on Windows: is it the console?
#include <windows.h>

#include "console/terminal.h"

bool stdout_is_terminal() {
  DWORD mode = 0;
  // _isatty would also say yes for the NUL device; only a console has a console mode.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
