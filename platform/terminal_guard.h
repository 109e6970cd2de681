// Between the terminal's mode switches and the handlers that give the terminal back on a
// signal or console event; used inside platform/ alone.
#pragma once

#include <cstdint>

// In the signals file. Switches the mode with `switch_mode`, and from then until
// unguard_terminal makes each signal or console event that ends or stops the run give the
// terminal back first; none comes between. A signal ignored at start stays ignored.
void guard_terminal(void (*switch_mode)());
// Gives the terminal back with `restore`, then every signal or event its handling as before;
// none comes between.
void unguard_terminal(void (*restore)());

// In the terminal file, safe to call from a signal handler or a console control handler's
// thread: puts the settings found back, where the run may touch the terminal.
void put_found_settings_back();

// POSIX only.
// Whether the run may touch the terminal's settings: it is in the terminal's foreground, or
// the terminal is not its controlling one; safe in a handler.
bool terminal_in_foreground();
// Takes the mode again after a stop, where the run may touch the terminal, and says whether
// it did; safe in a handler.
bool take_mode_again();
// What ended a wait for input: input to read, news for the line editor to draw its line by,
// or the time allowed.
enum class terminal_news { input, resized, resumed, timed_out };
// While the terminal is guarded: waits until standard input has something to read, the
// window has changed its size, the run has come back from a stop, or `timeout_ms`
// milliseconds have passed (-1: no limit). Nothing that comes between looking and waiting
// is lost.
terminal_news wait_for_input(std::int32_t timeout_ms);

// Windows only: the console input mode of a key question, from the mode found: no line
// input, no echo, and Ctrl-C as a key.
std::uint32_t key_question_mode(std::uint32_t found);
