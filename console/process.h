// Process-wide guards of a run: the standard descriptors at start and the stop requests.
#pragma once

// Opens the null device on each of standard input, output and error that the program was
// started without, so that no file the run opens can take one of their numbers.
void fill_closed_standard_descriptors();

// From here until the process ends, every request to stop that a process can hold off
// (the interrupt and quit keys, a hang-up, a termination, a suspension) waits, and is
// dropped when the process ends: a pass that has begun always finishes.
void hold_stop_requests();
