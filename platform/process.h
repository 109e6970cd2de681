// The standard descriptors at the start of a run.
#pragma once

// Opens the null device on each of standard input, output and error that the program was
// started without, so that no file the run opens can take one of their numbers.
void fill_closed_standard_descriptors();
