// The console on Windows, all of it: the test for a console, the input mode that the
// dialogue takes, and the control handler that gives the console back on an event that ends
// the run. The console edits lines itself, so the program's line editor has no part here.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/standard_input.h"
#include "platform/terminal.h"
#include "platform/terminal_win32.h"

namespace {

// The console, the mode found and the mode taken, for the control handler to put back. The
// handler runs on a thread of its own, so they are atomic.
std::atomic<HANDLE> taken_input{nullptr};
std::atomic<DWORD> found_mode{0};
std::atomic<DWORD> taken_mode{0};

void put_found_mode_back() {
  (void)SetConsoleMode(taken_input.load(), found_mode.load());
}

// Ctrl-C is a key while the console is taken, even where the console turns it into an event
// whatever the mode (Wine's on a Unix terminal does). Anything else ends the run, with the
// console's mode put back first.
BOOL WINAPI give_back_console_first(DWORD event) {
  if (event == CTRL_C_EVENT) {
    return TRUE;
  }
  put_found_mode_back();
  return FALSE;
}

}  // namespace

// The control handler needs all that a scope takes, so nothing is left for the scope to hold.
struct terminal_guard {};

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

int terminal_rows() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
    return 0;
  }
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

std::size_t terminal_line_limit() {
  return 0;  // the console's lines come through read_console_line, whole
}

terminal_input read_terminal_input(const terminal_mode_scope& /*terminal*/, unsigned char& byte,
                                   std::int32_t timeout_ms) {
  // The console's input is signalled by any event, a key's release too, so a read after the
  // wait may still wait for a key; the console's own line mode, the only one used for
  // entries here, asks for no timeout.
  if (timeout_ms >= 0 && WaitForSingleObject(GetStdHandle(STD_INPUT_HANDLE),
                                             static_cast<DWORD>(timeout_ms)) == WAIT_TIMEOUT) {
    return terminal_input::timed_out;
  }
  return read_input_byte(byte) ? terminal_input::byte : terminal_input::ended;
}

void act_on_signal_key(signal_key key) {
  // As the console does for Ctrl-C; it has no keys that quit or stop a run.
  if (key == signal_key::interrupt) {
    (void)std::raise(SIGINT);
  }
}

std::span<const int> signals_ignored_by_default() {
  return {};  // console events, not signals, reach a run here
}

int highest_signal() {
  return 0;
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
  // A handler of its own rather than ignoring Ctrl-C for the process, which would undo a
  // Ctrl-C disabled by whoever started the program. It is in place before the switch, so
  // that no event comes between. A console that refuses the mode still gives keys, only
  // with its line mode; changing the mode leaves the keys typed ahead in its buffer.
  SetConsoleCtrlHandler(give_back_console_first, TRUE);
  (void)SetConsoleMode(input, taken_mode.load());
}

terminal_mode_scope::~terminal_mode_scope() {
  if (taken) {
    put_found_mode_back();
    SetConsoleCtrlHandler(give_back_console_first, FALSE);
  }
}
