// The console on Windows: the test for a console, and the input mode that a key question
// switches it to. The console edits lines itself, so the program's line editor has no part
// here.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/standard_input.h"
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

bool terminal_edits_lines() {
  return false;  // the console's own line input edits the entries
}

terminal_keys keys_of_terminal() {
  return {'\b', 0x1B, 0x17, 0x1A, 0x03, 0, 0};
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
    return 80;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

terminal_input read_terminal_input(unsigned char& byte, std::int32_t /*timeout_ms*/) {
  // The console edits its own lines here: no key waits for more of a sequence.
  return read_input_byte(byte) ? terminal_input::byte : terminal_input::ended;
}

void act_on_signal_key(signal_key key) {
  // As the console does for Ctrl-C; it has no keys that quit or stop a run.
  if (key == signal_key::interrupt) {
    (void)std::raise(SIGINT);
  }
}

terminal_mode_scope::terminal_mode_scope(input_mode mode) : taken(false) {
  if (mode == input_mode::as_found) {
    return;
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &found) == 0) {
    return;
  }
  taken = true;
  taken_input = input;
  found_mode = found;
  taken_mode = key_question_mode(found);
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
