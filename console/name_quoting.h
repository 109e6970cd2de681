// How a name is quoted at an entry, so that blanks can be part of it: removing the quoting
// of a typed word, and quoting a name for the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class name_quoting {
  // As a shell has it: '...' as it stands, "..." with \" and \\ inside it, and outside
  // quotes a backslash before any byte; but a quote that is not closed on its line is a byte
  // of the name, so that a name with an apostrophe can be typed as it is.
  posix,
  // As Windows splits a command line: a double quote anywhere in a word quotes what follows
  // it, blanks included, up to the next one or to the end of its line, and the word goes on
  // after it; a backslash separates folders, and no name holds a quote.
  windows,
};

// The quoting of the platform's names: Windows' where a backslash separates folders.
name_quoting quoting_of_names();

// Where the removal of one word's quoting stands, a byte at a time.
struct unquoting {
  name_quoting style;
  char quote = 0;        // the quote that is open, or 0
  bool escaped = false;  // a backslash came before, which may take this byte as it is
};

// Whether `c`, coming where `state` stands, is a quote that opens where it is closed later
// on its line (POSIX), so that what follows it on the line must be looked at first.
bool may_open_quote(const unquoting& state, char c);

// Looks for the close of a quote that may open, a byte at a time along what follows it.
struct quote_search {
  name_quoting style;
  char quote;
  bool escaped = false;  // a backslash inside double quotes came before
};
enum class quote_found { closed, line_ended, not_yet };
quote_found search_quote(quote_search& search, char c);
// Whether the quote `quote` is closed in `after`, the bytes after it as far as its line is
// known; where `after` ends with neither, the line is taken to end there.
bool quote_closes(name_quoting style, char quote, std::string_view after);

// What one byte of the word gives: up to two bytes of the name, and whether it ends the
// word, when it is left unread. A blank ends the word outside quotes, and a line end always
// does. `closes` says, where may_open_quote holds, whether that quote is closed on its line
// (quote_closes): only then does it open; elsewhere it is not looked at.
struct unquoted_bytes {
  bool ends_word;
  std::uint8_t count;
  char bytes[2];
};
unquoted_bytes unquote(unquoting& state, char c, bool closes);
// The end of the word: a backslash that nothing followed is part of the name.
unquoted_bytes end_word(unquoting& state);

// `name` as one word of the line that gives it back: as it is where it needs no quoting,
// else with each blank, quote and backslash escaped (POSIX) or in double quotes (Windows).
std::string quoted_name(std::string_view name, name_quoting style);
