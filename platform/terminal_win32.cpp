// The console on Windows: the test for a console, and the input mode that a key question
// switches it to.
#include <windows.h>

#include <atomic>

#include "platform/terminal.h"
#include "platform/terminal_guard.h"

namespace {

// The console, the mode found and the mode taken, for the control handler to put back. The
// handler runs on a thread of its own, so they are atomic.
std::atomic<HANDLE> taken_input{nullptr};
std::atomic<DWORD> found_mode{0};
std::atomic<DWORD> taken_mode{0};

void switch_to_taken_mode() {
  // A console that refuses the mode still gives keys, only with its line mode. Changing the
  // mode leaves the keys typed ahead in the console's buffer.
  (void)SetConsoleMode(taken_input.load(), taken_mode.load());
}

}  // namespace

bool stdout_is_terminal() {
  DWORD mode = 0;
  // _isatty would also say yes for the NUL device; only a console has a console mode.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

console_window console_of_run() {
  DWORD processes[2];
  DWORD mode = 0;
  // The count is the whole list's even where the list does not fit.
  const DWORD count = GetConsoleProcessList(processes, 2);
  return {count, GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0, stdout_is_terminal()};
}

std::uint32_t key_question_mode(std::uint32_t found) {
  // Without processed input Ctrl-C arrives as 3 instead of ending the program.
  return found & ~static_cast<std::uint32_t>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                             ENABLE_ECHO_INPUT);
}

terminal_mode_scope::terminal_mode_scope(input_mode mode) : taken(false) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &found) == 0) {
    return;
  }
  taken = true;
  taken_input = input;
  found_mode = found;
  taken_mode = mode == input_mode::keys ? key_question_mode(found) : found;
  guard_terminal(switch_to_taken_mode);
}

terminal_mode_scope::~terminal_mode_scope() {
  if (taken) {
    unguard_terminal(put_found_settings_back);
  }
}

void put_found_settings_back() {
  (void)SetConsoleMode(taken_input.load(), found_mode.load());
}
