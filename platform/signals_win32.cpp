// Every console control event that the program handles on Windows: the hold during the pass,
// and the guard that gives the console back while a key question has it raw.
#include <windows.h>

#include "platform/signals.h"
#include "platform/terminal_guard.h"

namespace {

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
  put_found_settings_back();
  return FALSE;
}

}  // namespace

void hold_stop_requests() {
  // Fails only without a console, where no such event can come.
  SetConsoleCtrlHandler(hold_event, TRUE);
}

void end_hold_of_stop_requests() {
  // Fails where no hold was set, which changes nothing.
  SetConsoleCtrlHandler(hold_event, FALSE);
}

void guard_terminal(void (*switch_mode)()) {
  // A handler of its own rather than ignoring Ctrl-C for the process, which would undo a
  // Ctrl-C disabled by whoever started the program. It is in place before the switch, so
  // that no event comes between.
  SetConsoleCtrlHandler(give_back_console_first, TRUE);
  switch_mode();
}

void unguard_terminal(void (*restore)()) {
  restore();
  SetConsoleCtrlHandler(give_back_console_first, FALSE);
}
