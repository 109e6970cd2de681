// The quoting of names at an entry, the same code for every platform's rules.
#include "console/name_quoting.h"

#include <algorithm>

#include "console/entry_text.h"
#include "platform/map_file.h"

namespace {

// Both results carry no byte of the name: word_end leaves the byte unread, while quoting takes it
// as syntax.
constexpr unquoted_bytes word_end{true, 0, {}};
constexpr unquoted_bytes quoting{false, 0, {}};

unquoted_bytes one(char c) {
  return {false, 1, {c, 0}};
}

unquoted_bytes two(char a, char b) {
  return {false, 2, {a, b}};
}

// A CR is a byte of the word inside quotes and after a backslash; outside them it is a blank.
bool is_line_end(char c) {
  return c == '\n';
}

unquoted_bytes escaped_byte(unquoting& state, char c) {
  state.escaped = false;
  // A backslash before a line end stands for itself, and the line end still ends the word.
  if (is_line_end(c)) {
    state.quote = 0;
    return {true, 1, {'\\', 0}};
  }
  // "a\b" keeps its backslash and gives a\b, while "a\"b" gives a"b.
  if (state.quote == '"' && c != '"' && c != '\\') {
    return two('\\', c);  // inside double quotes only \" and \\ are escapes
  }
  return one(c);
}

}  // namespace

name_quoting quoting_of_names() {
  return backslash_separates_folders() ? name_quoting::windows : name_quoting::posix;
}

bool may_open_quote(const unquoting& state, char c) {
  return state.style == name_quoting::posix && state.quote == 0 && !state.escaped &&
         (c == '"' || c == '\'');
}

quote_found search_quote(quote_search& search, char c) {
  // Tested before the escape, so that a backslash cannot carry the search past its line, just as
  // escaped_byte ends the word there.
  if (is_line_end(c)) {
    return quote_found::line_ended;
  }
  if (search.escaped) {
    search.escaped = false;
    return quote_found::not_yet;
  }
  if (c == search.quote) {
    return quote_found::closed;
  }
  // Inside single quotes a backslash is an ordinary byte, so 'a\' is closed by its second quote.
  search.escaped = search.style == name_quoting::posix && search.quote == '"' && c == '\\';
  return quote_found::not_yet;
}

bool quote_closes(name_quoting style, char quote, std::string_view after) {
  quote_search search{style, quote};
  for (const char c : after) {
    const quote_found found = search_quote(search, c);
    if (found != quote_found::not_yet) {
      return found == quote_found::closed;
    }
  }
  return false;
}

unquoted_bytes unquote(unquoting& state, char c, bool closes) {
  if (state.escaped) {
    return escaped_byte(state, c);
  }
  if (is_line_end(c)) {
    state.quote = 0;
    return word_end;
  }
  const bool posix = state.style == name_quoting::posix;
  if (state.quote != 0) {
    if (c == state.quote) {
      state.quote = 0;
      return quoting;
    }
    if (posix && state.quote == '"' && c == '\\') {
      state.escaped = true;
      return quoting;
    }
    return one(c);
  }
  if (is_blank(c)) {
    return word_end;
  }
  if (posix ? (c == '"' || c == '\'') && closes : c == '"') {
    state.quote = c;
    return quoting;
  }
  if (posix && c == '\\') {
    state.escaped = true;
    return quoting;
  }
  return one(c);
}

unquoted_bytes end_word(unquoting& state) {
  // Read before the reset, which keeps only the style and leaves the state ready for another word.
  const bool backslash = state.escaped;
  state = unquoting{state.style};
  return backslash ? unquoted_bytes{true, 1, {'\\', 0}} : word_end;
}

std::string quoted_name(std::string_view name, name_quoting style) {
  const auto needs_quoting = [style](char c) {
    return is_blank(c) || c == '"' || (style == name_quoting::posix && (c == '\'' || c == '\\'));
  };
  if (std::none_of(name.begin(), name.end(), needs_quoting)) {
    return std::string(name);
  }
  if (style == name_quoting::windows) {
    return '"' + std::string(name) + '"';
  }
  std::string quoted;
  for (const char c : name) {
    if (needs_quoting(c)) {
      quoted.push_back('\\');
    }
    quoted.push_back(c);
  }
  return quoted;
}
