// The terminal on standard input and output: what is a terminal, its control keys and size,
// and the one raw mode that key questions and the line editor read keys in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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

// Whether the entries are read by the program's own line editor: standard input and output
// are both a terminal, and the system's description of the terminal that TERM names says that
// it moves the cursor and clears as the editor draws. Elsewhere the terminal's own line mode
// reads them.
bool terminal_edits_lines();

// The terminal's own editing and signal keys, as its settings name them; 0 where a key is
// switched off.
struct terminal_keys {
  unsigned char erase;
  unsigned char kill_line;
  unsigned char erase_word;
  unsigned char end_of_input;
  unsigned char interrupt;
  unsigned char quit;
  unsigned char stop;
};
terminal_keys keys_of_terminal();

// The terminal's width in columns; 80 where it cannot say.
int terminal_columns();
// The window's height in rows; 0 where it cannot say.
int terminal_rows();

// Where standard input is a terminal in its own line mode: the most bytes of a line, its
// line feed included, that the terminal hands over, dropping what is typed past them, so
// that a line as long as that may have lost its end. 0 elsewhere, and where the system sets
// no such bound that the program knows.
std::size_t terminal_line_limit();

enum class input_mode {
  keys,      // each key as it is pressed, unechoed, and the signal keys as codes (Ctrl-C as 3)
  as_found,  // the terminal left as it is
};

struct terminal_guard;

// The terminal on standard input, switched to `mode` while the value lives, and the settings
// found put back at its end; where standard input is no terminal, it does nothing. One is
// taken at a time: the dialogue takes the terminal once, and what reads keys meanwhile uses
// what it took. Meanwhile a signal or console event that ends the run puts the settings back
// first, and one that stops it puts them back for the stop and takes the mode again when the
// run goes on in the foreground.
struct terminal_mode_scope {
  explicit terminal_mode_scope(input_mode mode);
  ~terminal_mode_scope();
  terminal_mode_scope(const terminal_mode_scope&) = delete;
  terminal_mode_scope& operator=(const terminal_mode_scope&) = delete;

  bool taken;  // standard input is a terminal, in the keys mode until the scope ends
  // What the scope opened and must put back that no signal handler needs: the system's own,
  // so each platform's file says what it holds. None where the terminal is not taken.
  std::unique_ptr<terminal_guard> guard;
};

// What a read of standard input brought: a byte, the end of the input, news to draw by while
// a scope has the terminal (the window has a new size, or the run came back from a stop),
// or, with a timeout, nothing in that time.
enum class terminal_input { byte, ended, resized, resumed, timed_out };
// Reads a byte of standard input, waiting at most `timeout_ms` milliseconds for it where that
// is not -1, which waits for ever; through what `terminal` took, where it took the terminal.
terminal_input read_terminal_input(const terminal_mode_scope& terminal, unsigned char& byte,
                                   std::int32_t timeout_ms = -1);

// What the terminal does with its signal keys while they are keys of the run's: interrupt
// and quit end the run as the signals do, stop stops it until it is continued.
enum class signal_key { interrupt, quit, stop };
void act_on_signal_key(signal_key key);

// The signals whose default on this system is to be ignored, and which the terminal's guard
// therefore leaves to their default; none where the system has no such signals (Windows). The guard
// takes every other signal up to highest_signal(), the real-time ones included.
std::span<const int> signals_ignored_by_default();
int highest_signal();
