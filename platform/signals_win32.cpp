// The hold on Windows of the console control events that would end a run during its pass.
// The handler that gives the console back while the dialogue has it is the console's own
// (platform/terminal_win32.cpp).
#include <windows.h>

#include "platform/signals.h"

#include <atomic>

namespace {

// Whether the map may be in the middle of its pass; the handler runs in a thread of its own.
std::atomic<bool> pass_under_way{false};

// Windows ends the process 5 seconds after a close event whatever the handler does.
constexpr unsigned long close_wait_ms = 4000;

}  // namespace

// Returning TRUE consumes the event: the run goes on and the request is dropped. Returning
// FALSE lets the next handler, in the end the system's, end the process.
int hold_console_event(unsigned long event, unsigned long wait_ms) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // These end the process once the handlers return, so the pass is let finish first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    const ULONGLONG until = GetTickCount64() + wait_ms;
    while (pass_under_way.load() && GetTickCount64() < until) {
      Sleep(10);
    }
  }
  return FALSE;
}

namespace {

BOOL WINAPI end_on_interrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  return FALSE;
}

BOOL WINAPI hold_event(DWORD event) {
  return hold_console_event(event, close_wait_ms);
}

}  // namespace

void end_run_on_interrupt() {
  // The first handler set is the last asked: the key questions' and the pass's hold, set
  // after it, take the event first. Fails only without a console, where no event can come.
  SetConsoleCtrlHandler(end_on_interrupt, TRUE);
}

void hold_stop_requests() {
  pass_under_way = true;
  // Fails only without a console, where no such event can come.
  SetConsoleCtrlHandler(hold_event, TRUE);
}

void pass_is_over() {
  pass_under_way = false;
}

void end_hold_of_stop_requests() {
  // Fails where no hold was set, which changes nothing.
  SetConsoleCtrlHandler(hold_event, FALSE);
}
