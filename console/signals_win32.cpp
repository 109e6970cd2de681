// Console control events on Windows, all of them: the hold during the pass and the guard of a
// raw key read.
#include <windows.h>

#include "console/signals.h"

namespace {

// The console and the mode that the key read's handler puts back. The handler runs on a
// thread of its own and can reach nothing else, so they live at file scope, set before it
// is installed.
HANDLE raw_input = nullptr;
DWORD found_mode = 0;

// Returning TRUE consumes the event: the run goes on and the request is dropped.
BOOL WINAPI hold_event(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Ctrl-C is a key at a key question, even where the console turns it into an event
// whatever the mode (Wine's on a Unix terminal does). Anything else ends the run, with the
// console's mode put back first.
BOOL WINAPI give_back_console_first(DWORD event) {
  if (event == CTRL_C_EVENT) {
    return TRUE;
  }
  SetConsoleMode(raw_input, found_mode);
  return FALSE;
}

}  // namespace

void hold_stop_requests() {
  // Fails only without a console, where no such event can come.
  SetConsoleCtrlHandler(hold_event, TRUE);
}

void take_console_raw(HANDLE input, DWORD found, DWORD raw) {
  raw_input = input;
  found_mode = found;
  // A handler of its own rather than ignoring Ctrl-C for the process, which would undo a
  // Ctrl-C disabled by whoever started the program. Changing the mode leaves the keys typed
  // ahead in the console's buffer.
  SetConsoleCtrlHandler(give_back_console_first, TRUE);
  // A console that refuses the mode still gives keys, only with its line mode.
  (void)SetConsoleMode(input, raw);
}

void give_console_back() {
  SetConsoleMode(raw_input, found_mode);
  SetConsoleCtrlHandler(give_back_console_first, FALSE);
}
