// Unbuffered, unechoed single-key reads from standard input.
#pragma once

struct key_read {
  bool ended;          // no further key can come: end of input or a read error
  unsigned char code;  // the key's 8-bit code when not ended
};

// One code, straight from standard input and past any stream buffer. At a terminal the
// terminal is switched to a raw mode for this one read and restored right after it.
key_read read_key();

#ifdef _WIN32
#include <windows.h>

// The console input mode for a key read, from the mode found: no line input, no echo, and
// Ctrl-C as a key.
DWORD raw_key_mode(DWORD found);
#endif
