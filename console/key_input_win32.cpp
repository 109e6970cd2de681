// Single-key reads on Windows: the console with line input, echo and Ctrl-C processing off
// for the one read, else plain bytes.
#include <windows.h>

#include "console/input_byte.h"
#include "console/key_input.h"
#include "console/signals.h"

DWORD raw_key_mode(DWORD found) {
  // Without processed input Ctrl-C arrives as 3 instead of ending the program.
  return found &
         ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
}

key_read read_key() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &found) == 0) {
    unsigned char code = 0;
    return read_input_byte(code) ? key_read{false, code} : key_read{true, 0};
  }
  (void)take_console_raw(input, found, raw_key_mode(found));
  char code = 0;
  DWORD n = 0;
  const bool got = ReadConsoleA(input, &code, 1, &n, nullptr) != 0 && n == 1;
  give_console_back();
  return got ? key_read{false, static_cast<unsigned char>(code)} : key_read{true, 0};
}
