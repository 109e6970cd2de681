// Standard error where it is a console that takes characters rather than bytes.
#pragma once

#include <string_view>

// Writes `line`, UTF-8 ending with "\n", to standard error as characters where standard
// error is such a console (the Windows console, whose code page could not carry every
// name), and returns true; false, writing nothing, where it takes the bytes as they are.
bool write_error_console_line(std::string_view line);
