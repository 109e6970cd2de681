// The terminal on POSIX: the tests for a terminal, and the settings that a mode switch saves
// and puts back.
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"
#include "platform/terminal_guard.h"

namespace {

// The settings found and the mode taken, for the signal handlers to put back and take
// again; a handler can reach nothing else, so they live at file scope. Each is written only
// while no handler of the guard is installed, or with every signal held.
termios found_settings{};
termios taken_mode{};

// The one rule for touching the settings: never from the background of the terminal. A run
// that a shell has sent there must leave the shell's settings alone; with SIGTTOU held, as
// in a handler, the system would let it change them all the same. A terminal that is not
// the run's controlling terminal has no foreground to ask about.
bool may_touch_terminal() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

void switch_to_taken_mode() {
  // TCSANOW keeps whatever the operator has typed ahead.
  if (may_touch_terminal()) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &taken_mode);
  }
}

}  // namespace

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

console_window console_of_run() {
  return {0, false, false};  // a terminal's window is the terminal program's, never the run's
}

terminal_mode_scope::terminal_mode_scope(input_mode mode) : taken(false) {
  // A run in the background waits here until it is in the foreground: tcdrain stops it with
  // SIGTTOU, which is not held yet. Only then are the settings the run's to find; in the
  // background they are the shell's own, such as its line editor's mode.
  (void)tcdrain(STDIN_FILENO);
  termios found{};
  if (tcgetattr(STDIN_FILENO, &found) != 0) {
    return;
  }
  taken = true;
  termios wanted = found;
  if (mode == input_mode::keys) {
    // No line editing, no echo and no signal keys, so that Ctrl-C arrives as code 3.
    wanted.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
  }
  found_settings = found;
  taken_mode = wanted;
  // The mode at once, so that a key typed right after the question is already a key; a
  // signal that comes meanwhile waits for the guard.
  guard_terminal(switch_to_taken_mode);
}

terminal_mode_scope::~terminal_mode_scope() {
  if (taken) {
    unguard_terminal(put_found_settings_back);
  }
}

void put_found_settings_back() {
  if (may_touch_terminal()) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
  }
}

bool take_mode_again() {
  if (!may_touch_terminal()) {
    return false;
  }
  switch_to_taken_mode();
  return true;
}

void keep_terminal_mode() {
  with_signals_held([] {
    if (may_touch_terminal()) {
      (void)tcgetattr(STDIN_FILENO, &taken_mode);
    }
  });
}
