// Line reads from standard input on POSIX, one byte per call so nothing past the line is taken.
#include "console/input_byte.h"
#include "console/line_input.h"

std::size_t read_input_line(char* buffer, std::size_t size) {
  std::size_t stored = 0;
  unsigned char byte = 0;
  while (stored < size && read_input_byte(byte)) {
    buffer[stored++] = static_cast<char>(byte);
    if (byte == '\n') {
      break;
    }
  }
  return stored;
}
