// The signals (POSIX) and console control events (Windows) that reach a run once its map may
// be written.
#pragma once

// From here until hold_stop_requests, the interrupt key ends the run with a status that no
// system takes for success: on POSIX by the signal's own effect, as it has it anyway; on
// Windows, whose console handler would end it with whatever status its system chose (Wine's
// with 0), with STATUS_CONTROL_C_EXIT.
void end_run_on_interrupt();

// From here until the process ends, every signal that can be held off waits, and is dropped
// when the process ends, and a write past the file size limit fails rather than ending the
// run: a pass that has begun always finishes, and a report that cannot be written leaves the
// exit status alone.
void hold_stop_requests();

// The pass and its flush are over. On Windows, closing the console window, logging off or
// shutting down waits for that (a few seconds at the most, as long as Windows allows) before
// it ends the run; from here on it ends the run at once again.
void pass_is_over();

// The run is over and its map closed: on Windows, Ctrl-C and Ctrl-Break have their own
// effect again. On POSIX a signal held until now stays held and is dropped with the process,
// so that the exit status stays the run's.
void end_hold_of_stop_requests();
