// Single-key reads on Windows: the console's own unechoed key read, else plain bytes.
#include <windows.h>
#include <conio.h>

#include "console/key_input.h"

namespace {

key_read read_one_byte(HANDLE input) {
  unsigned char code = 0;
  DWORD n = 0;
  // A pipe's writer gone (ERROR_BROKEN_PIPE) and a file's end both mean no key can come.
  if (ReadFile(input, &code, 1, &n, nullptr) && n == 1) {
    return {false, code};
  }
  return {true, 0};
}

}  // namespace

key_read read_key() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) {
    return read_one_byte(input);
  }
  // _getch reads the console with echo, line editing and Ctrl-C processing off for the one
  // key, so Ctrl-C arrives as 3, and sets the console's mode back itself. It always reads
  // the console, which is why it is used only when standard input is the console.
  return {false, static_cast<unsigned char>(_getch())};
}
