// Whether the terminal's description says that it understands the control sequences that the
// line editor draws with.
#pragma once

#include <span>
#include <string_view>

// Whether `compiled`, a terminal description in the compiled form of the terminal database
// (16-bit numbers, or the 32-bit ones of the newer form), gives the terminal the sequences
// that the line editor writes: a carriage return, the cursor moved up, down, left and right by
// a count (ESC [ n A/B/D/C), and clearing to the end of the line and of the screen
// (ESC [ K, ESC [ J), padding aside, and a right margin that the cursor passes only with the
// next character (the booleans am and xenl), as the editor's count of rows assumes. False for a
// description that cannot be read.
bool description_has_editor_sequences(std::span<const unsigned char> compiled);

// The same for the description of `term` that the system keeps, looked for where TERMINFO,
// ~/.terminfo and TERMINFO_DIRS say, then in the system's folders of them. False where there
// is none: the terminal is unknown, and its own line mode reads the entries.
bool described_with_editor_sequences(std::string_view term);
