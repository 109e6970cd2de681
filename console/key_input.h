// Unbuffered, unechoed single-key reads from standard input.
#pragma once

struct key_read {
  bool ended;          // no further key can come: end of input or a read error
  unsigned char code;  // the key's 8-bit code when not ended
};

// Reads codes straight from standard input, past any stream buffer, until one that `wanted`
// takes, and returns that one. At a terminal the terminal is in a raw mode from the first
// read to the last, so that no key between them meets the terminal's line mode.
key_read read_key_until(bool (*wanted)(unsigned char code));

#ifdef _WIN32
#include <windows.h>

// The console input mode for a key read, from the mode found: no line input, no echo, and
// Ctrl-C as a key.
DWORD raw_key_mode(DWORD found);
#endif
