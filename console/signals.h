// Every signal (POSIX) and console control event (Windows) that the program handles.
#pragma once

// From here until the process ends, every signal that can be held off waits, and is dropped
// when the process ends, and a write past the file size limit fails rather than ending the
// run: a pass that has begun always finishes, and a report that cannot be written leaves the
// exit status alone.
void hold_stop_requests();

#ifdef _WIN32
#include <windows.h>

// Switches the console `input` to `raw` for a key question. Until give_console_back, Ctrl-C is
// an ordinary key, and Ctrl-Break or a closing console put `found` back before the run ends.
void take_console_raw(HANDLE input, DWORD found, DWORD raw);
void give_console_back();
#else
#include <termios.h>

// Switches the terminal on standard input to `mode` for a key read or an edited line. Until
// give_terminal_back, a signal that ends the run puts `found` back first, and one that stops
// it puts `found` back for the stop and the mode again when the run goes on.
void take_terminal(const termios& found, const termios& mode);
// What ended a wait for input: input to read, or news for an editor to draw its line by.
enum class terminal_news { input, resized, resumed };
// While the terminal is taken: waits until standard input has something to read, the window
// has changed its size, or the run has come back from a stop. Nothing that comes between
// looking and waiting is lost.
terminal_news wait_for_input();
// The mode to take again after a stop, where an editor has changed it since.
void keep_terminal_mode(const termios& mode);
// Puts `found` back, and every signal's action as it was, with no signal in between.
void give_terminal_back();
#endif
