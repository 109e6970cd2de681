// Parsing of the operator's answers: key folding, the file name word and the offset syntax.
#include "console/console_entry.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <optional>

#include "console/entry_text.h"
#include "console/text_width.h"
#include "platform/map_file.h"
#include "platform/terminal.h"

namespace {

using traits = std::istream::traits_type;

// The value of `c` as a digit of `base`, or -1.
int digit_value(int c, std::uint32_t base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value >= 0 && static_cast<std::uint32_t>(value) < base ? value : -1;
}

// The common start of a stream entry: leaves the first non-blank character next in the
// stream, or fails the stream when the input ends first.
bool start_entry(std::istream& in) {
  if (in.fail()) {
    return false;
  }
  if (std::ostream* tied = in.tie()) {
    tied->flush();
  }
  std::streambuf& buf = *in.rdbuf();
  int c = buf.sgetc();
  while (c != traits::eof() && is_blank(c)) {
    c = buf.snextc();
  }
  if (c == traits::eof()) {
    in.setstate(std::ios::eofbit | std::ios::failbit);
    return false;
  }
  return true;
}

// The bytes of a word kept for what the run says of it, past the `shown` bytes that it says,
// so that the character that these end in is whole.
constexpr std::size_t beyond_shown = 3;

// The start of a word longer than `shown` bytes, for what the run says of it: cut after the
// last whole character that fits, never inside one, and "..." after it. `word` holds at
// least `shown` + 1 bytes of the word.
std::string cut_for_showing(std::string_view word, std::size_t shown) {
  std::size_t cut = 0;
  while (cut + unit_length(word, cut) <= shown) {
    cut += unit_length(word, cut);
  }
  return std::string(word.substr(0, cut)) + "...";
}

// The word that starts with `c`, for what the run says of it: the whole characters in its
// first 40 bytes, and "..." where it goes on. The stream has failed, so nothing reads the
// rest of it again.
std::string word_at(std::streambuf& buf, int c) {
  constexpr std::size_t shown = 40;
  std::string word;
  for (; c != traits::eof() && !is_blank(c); c = buf.snextc()) {
    if (word.size() == shown + beyond_shown) {
      break;
    }
    word.push_back(traits::to_char_type(c));
  }
  return word.size() <= shown ? word : cut_for_showing(word, shown);
}

// Whether the quote next in `buf` is closed later on its line. The line is looked along as
// far as the buffer holds it, the bytes taken and then given back, which cannot fail while
// they are in the buffer; where the buffer ends before the line does (a line longer than
// the stream takes at once), the line is taken to end there.
bool quote_closes_ahead(std::streambuf& buf, name_quoting style, char quote) {
  const std::streamsize held = buf.in_avail();
  std::streamsize taken = 0;
  quote_search search{style, quote};
  quote_found found = quote_found::not_yet;
  if (held > 0) {
    (void)buf.sbumpc();  // the quote itself
    taken = 1;
  }
  for (; found == quote_found::not_yet && taken < held; ++taken) {
    found = search_quote(search, traits::to_char_type(buf.sbumpc()));
  }
  for (; taken > 0; --taken) {
    (void)buf.sungetc();
  }
  return found == quote_found::closed;
}

// A key answer in upper case: only a to z fold.
unsigned char folded(unsigned char code) {
  return code >= 'a' && code <= 'z' ? static_cast<unsigned char>(code - 'a' + 'A') : code;
}

bool folds_to_yes_or_no(unsigned char code) {
  return folded(code) == 'Y' || folded(code) == 'N';
}

}  // namespace

bool store_file_name(std::string_view typed, std::span<char, map_name_size> name) {
  const std::string stored = name_in_open_form(typed);
  if (stored.size() >= name.size()) {
    return false;
  }
  std::fill(std::copy(stored.begin(), stored.end(), name.begin()), name.end(), '\0');
  return true;
}

yes_no_answer ask_yes_no(std::string_view question, const terminal_mode_scope& terminal) {
  // The terminal's line mode, where the dialogue has left it so, is switched for this key
  // alone.
  std::optional<terminal_mode_scope> own;
  if (!terminal.taken) {
    own.emplace(input_mode::keys);
  }
  for (;;) {
    unsigned char code = 0;
    switch (read_terminal_input(own ? *own : terminal, code)) {
      case terminal_input::ended:
        return {false, 0};
      case terminal_input::resumed:
        // From the start of the row: the shell's line after `fg`, or the question's own.
        std::cout << '\r' << question << std::flush;
        break;
      case terminal_input::resized:
      case terminal_input::timed_out:
        break;
      case terminal_input::byte:
        if (folds_to_yes_or_no(code)) {
          return {true, static_cast<char>(folded(code))};
        }
        break;
    }
  }
}

name_entry read_file_name(std::istream& in, std::span<char, map_name_size> name,
                          name_quoting quoting) {
  constexpr std::size_t kept = 255;
  name_entry entry{name_read::none, {}};
  if (!start_entry(in)) {
    return entry;
  }
  std::size_t length = 0;
  bool has_zero = false;
  const auto keep = [&](const unquoted_bytes& bytes) {
    for (std::size_t i = 0; i < bytes.count; ++i) {
      if (entry.typed.size() < kept + beyond_shown) {
        entry.typed.push_back(bytes.bytes[i]);
      }
      has_zero = has_zero || bytes.bytes[i] == '\0';
      ++length;
    }
  };
  std::streambuf& buf = *in.rdbuf();
  unquoting state{quoting};
  int c = buf.sgetc();
  for (; c != traits::eof(); c = buf.snextc()) {
    const char byte = traits::to_char_type(c);
    const bool closes = may_open_quote(state, byte) && quote_closes_ahead(buf, quoting, byte);
    const unquoted_bytes bytes = unquote(state, byte, closes);
    keep(bytes);
    if (bytes.ends_word) {
      break;
    }
  }
  if (c == traits::eof()) {
    keep(end_word(state));
    in.setstate(std::ios::eofbit | std::ios::failbit);
  }
  if (length > kept) {
    entry.typed = cut_for_showing(entry.typed, kept);
  }
  if (has_zero) {
    entry.result = name_read::zero_byte;
  } else if (length >= name.size() || !store_file_name(entry.typed, name)) {
    entry.result = name_read::too_long;
  } else {
    entry.result = name_read::stored;
  }
  return entry;
}

offset_entry read_offset(std::istream& in, std::int32_t& value) {
  if (in.fail()) {
    return {offset_read::not_read, {}};
  }
  if (!start_entry(in)) {
    return {offset_read::ended, {}};
  }
  std::streambuf& buf = *in.rdbuf();
  std::string prefix;  // the sign and base already taken, for what is said of a non-number
  int c = buf.sgetc();
  const bool negative = c == '-';
  if (c == '-' || c == '+') {
    prefix.push_back(traits::to_char_type(c));
    c = buf.snextc();
  }
  std::uint32_t base = 10;
  if (c == '0') {
    c = buf.snextc();
    if (c == 'x' || c == 'X') {
      base = 16;
      prefix += {'0', traits::to_char_type(c)};
      c = buf.snextc();
    } else if (digit_value(c, 8) >= 0) {
      base = 8;
    } else {
      // A lone 0 is a whole number; whatever follows it is left for the next entry.
      if (c == traits::eof()) {
        in.setstate(std::ios::eofbit);
      }
      value = 0;
      return {offset_read::stored, {}};
    }
  }
  if (digit_value(c, base) < 0) {
    in.setstate(c == traits::eof() ? std::ios::eofbit | std::ios::failbit : std::ios::failbit);
    value = 0;
    return {offset_read::not_a_number, prefix + word_at(buf, c)};
  }
  std::uint32_t number = 0;
  for (int digit = digit_value(c, base); digit >= 0; digit = digit_value(c, base)) {
    number = number * base + static_cast<std::uint32_t>(digit);
    c = buf.snextc();
  }
  if (c == traits::eof()) {
    in.setstate(std::ios::eofbit);
  }
  if (negative) {
    number = 0U - number;
  }
  value = static_cast<std::int32_t>(number);
  return {offset_read::stored, {}};
}
