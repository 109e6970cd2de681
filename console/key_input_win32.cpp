// Key answers on Windows: the console with line input, echo and Ctrl-C processing off for the
// whole question, else plain bytes.
#include <windows.h>

#include "console/input_byte.h"
#include "console/key_input.h"
#include "console/signals.h"

DWORD raw_key_mode(DWORD found) {
  // Without processed input Ctrl-C arrives as 3 instead of ending the program.
  return found &
         ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
}

key_read read_key_until(bool (*wanted)(unsigned char code)) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &found) == 0) {
    for (unsigned char code = 0; read_input_byte(code);) {
      if (wanted(code)) {
        return {false, code};
      }
    }
    return {true, 0};
  }
  take_console_raw(input, found, raw_key_mode(found));
  key_read key{true, 0};
  for (;;) {
    char code = 0;
    DWORD n = 0;
    if (ReadConsoleA(input, &code, 1, &n, nullptr) == 0 || n != 1) {
      break;
    }
    if (wanted(static_cast<unsigned char>(code))) {
      key = {false, static_cast<unsigned char>(code)};
      break;
    }
  }
  give_console_back();
  return key;
}
