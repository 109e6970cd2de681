// Line reads from standard input on Windows, one byte per call so nothing past the line is taken.
#include <windows.h>

#include "console/line_input.h"

std::size_t read_input_line(char* buffer, std::size_t size) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::size_t stored = 0;
  while (stored < size) {
    DWORD n = 0;
    // Raw bytes, as on POSIX: a CR before the LF is a blank to the entries.
    if (ReadFile(input, buffer + stored, 1, &n, nullptr) == 0 || n != 1) {
      break;
    }
    if (buffer[stored++] == '\n') {
      break;
    }
  }
  return stored;
}
