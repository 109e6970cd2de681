// Single bytes from standard input, past any stream buffer.
#pragma once

// Reads the next byte of standard input; false once no byte can come: the end of the input,
// or a read error such as EIO from a terminal that hung up. A read that is interrupted, or
// that finds nothing yet on a non-blocking input, waits and reads again.
bool read_input_byte(unsigned char& byte);
