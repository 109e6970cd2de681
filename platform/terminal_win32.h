// The console's key mode on Windows, apart for its test.
#pragma once

#include <cstdint>

// The console input mode that the dialogue takes, from the mode found: no line input, no
// echo, and Ctrl-C as a key.
std::uint32_t key_question_mode(std::uint32_t found);
