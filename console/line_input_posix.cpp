// Line reads from standard input on POSIX, one byte per call so nothing past the line is taken.
#include <unistd.h>

#include <cerrno>

#include "console/line_input.h"

std::size_t read_input_line(char* buffer, std::size_t size) {
  std::size_t stored = 0;
  while (stored < size) {
    const ssize_t n = read(STDIN_FILENO, buffer + stored, 1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n != 1) {
      break;
    }
    if (buffer[stored++] == '\n') {
      break;
    }
  }
  return stored;
}
