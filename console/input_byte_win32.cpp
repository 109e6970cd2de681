// Byte reads from standard input on Windows.
#include <windows.h>

#include "console/input_byte.h"

bool read_input_byte(unsigned char& byte) {
  DWORD n = 0;
  // A pipe's writer gone (ERROR_BROKEN_PIPE) and a file's end both mean no byte can come.
  return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) != 0 && n == 1;
}
