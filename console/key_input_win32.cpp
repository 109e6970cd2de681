// Single-key reads on Windows: the console with line input, echo and Ctrl-C processing off
// for the one read, else plain bytes.
#include <windows.h>

#include "console/key_input.h"

namespace {

key_read read_one_byte(HANDLE input) {
  unsigned char code = 0;
  DWORD n = 0;
  // A pipe's writer gone (ERROR_BROKEN_PIPE) and a file's end both mean no key can come.
  if (ReadFile(input, &code, 1, &n, nullptr) != 0 && n == 1) {
    return {false, code};
  }
  return {true, 0};
}

}  // namespace

key_read read_key() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &saved) == 0) {
    return read_one_byte(input);
  }
  // Without processed input Ctrl-C arrives as 3 instead of ending the program. Changing the
  // mode leaves the keys typed ahead in the console's buffer.
  const DWORD raw =
      saved & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  const bool switched = SetConsoleMode(input, raw) != 0;
  // A console that turns Ctrl-C into an event whatever the mode (Wine's on a Unix
  // terminal does) must not end the program at a key question either.
  const bool ignoring = SetConsoleCtrlHandler(nullptr, TRUE) != 0;
  char code = 0;
  DWORD n = 0;
  const bool got = ReadConsoleA(input, &code, 1, &n, nullptr) != 0 && n == 1;
  if (ignoring) {
    SetConsoleCtrlHandler(nullptr, FALSE);
  }
  if (switched) {
    SetConsoleMode(input, saved);
  }
  return got ? key_read{false, static_cast<unsigned char>(code)} : key_read{true, 0};
}
