// The terminal on standard input and output: what is a terminal, and the modes that key
// questions and the line editor switch it to.
#pragma once

#include <cstdint>

bool stdout_is_terminal();

// The console window that the run has, as the system reports it: how many processes share
// it (0 where the system cannot say, as on POSIX), and whether standard input and output
// are that console.
struct console_window {
  std::uint32_t processes;
  bool input_is_console;
  bool output_is_console;
};
console_window console_of_run();

enum class input_mode {
  keys,    // each key as it is pressed, unechoed, with Ctrl-C as code 3
  editor,  // as found: the line editor switches to a mode of its own as it reads
};

// Switches the terminal on standard input to `mode` while it lives and puts the settings
// found back at its end; where standard input is no terminal, it does nothing. Meanwhile a
// signal or console event that ends the run puts the settings back first, and one that
// stops it puts them back for the stop and takes the mode again when the run goes on.
struct terminal_mode_scope {
  explicit terminal_mode_scope(input_mode mode);
  ~terminal_mode_scope();
  terminal_mode_scope(const terminal_mode_scope&) = delete;
  terminal_mode_scope& operator=(const terminal_mode_scope&) = delete;

  bool taken;  // standard input is a terminal, and its settings are the scope's to restore
};
