// Fuzz target: any bytes as the whole input to the file name entry and two offset entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_entry.h"
#include "console/name_quoting.h"
#include "platform/map_file.h"

namespace {

// A plain reading of the entry syntax over the input string, entry by entry.
struct model_input {
  std::string text;
  std::size_t pos = 0;
  bool failed = false;

  static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  bool at_end() const { return pos == text.size(); }
  char next() const { return text[pos]; }

  // Skips blanks; false, and failed for good, when nothing else follows.
  bool start() {
    while (!failed && !at_end() && blank(next())) {
      ++pos;
    }
    failed = failed || at_end();
    return !failed;
  }
};

int digit(char c, std::uint32_t base) {
  const std::string digits = "0123456789abcdef";
  const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  const std::size_t at = digits.find(lower);
  return c != '\0' && at != std::string::npos && at < base ? static_cast<int>(at) : -1;
}

struct model_name {
  bool stored;
  std::string name;
};

// The quoting read off the whole text with look-ahead: quotes open and close pieces of the
// word, a Windows quote anywhere in it, a POSIX quote only where the same quote closes it
// later on its line (else it is a byte of the name), a line feed ends the word even inside a
// Windows quote, and a POSIX backslash takes the byte after it unless that is a line feed or
// nothing. A CR is a blank outside quotes and a byte inside them.
model_name expected_name(model_input& in, bool posix) {
  if (!in.start()) {
    return {false, {}};
  }
  const auto line_end = [&](std::size_t at) {
    return at == in.text.size() || in.text[at] == '\n';
  };
  // Whether the quote at `at` is closed before its line ends, in double quotes by a quote
  // that no backslash takes.
  const auto closed_later = [&](std::size_t at) {
    const char opened = in.text[at];
    for (std::size_t i = at + 1; !line_end(i); ++i) {
      if (opened == '"' && in.text[i] == '\\' && !line_end(i + 1)) {
        ++i;
      } else if (in.text[i] == opened) {
        return true;
      }
    }
    return false;
  };
  std::string word;
  char quote = 0;
  while (!line_end(in.pos)) {
    const char c = in.next();
    if (quote == 0 && model_input::blank(c)) {
      break;
    }
    if (quote != 0 && c == quote) {
      ++in.pos;
      quote = 0;
      continue;
    }
    if (quote == 0 && (posix ? (c == '"' || c == '\'') && closed_later(in.pos) : c == '"')) {
      quote = c;
      ++in.pos;
      continue;
    }
    if (posix && c == '\\' && quote != '\'' && !line_end(in.pos + 1)) {
      const char escaped = in.text[in.pos + 1];
      if (quote == '"' && escaped != '"' && escaped != '\\') {
        word += c;
      }
      word += escaped;
      in.pos += 2;
      continue;
    }
    word += c;
    ++in.pos;
  }
  in.failed = in.at_end();
  return {word.size() <= 127 && word.find('\0') == std::string::npos, word};
}

struct model_offset {
  bool read;
  bool stored;
  std::uint32_t value;
};

model_offset offset_entry(model_input& in) {
  if (!in.start()) {
    return {false, false, 0};
  }
  const bool negative = in.next() == '-';
  if (in.next() == '-' || in.next() == '+') {
    ++in.pos;
  }
  std::uint32_t base = 10;
  if (!in.at_end() && in.next() == '0') {
    ++in.pos;
    if (!in.at_end() && (in.next() == 'x' || in.next() == 'X')) {
      base = 16;
      ++in.pos;
    } else if (!in.at_end() && digit(in.next(), 8) >= 0) {
      base = 8;
    } else {
      return {true, true, 0};
    }
  }
  if (in.at_end() || digit(in.next(), base) < 0) {
    in.failed = true;
    return {false, true, 0};
  }
  std::uint32_t number = 0;
  while (!in.at_end() && digit(in.next(), base) >= 0) {
    number = number * base + static_cast<std::uint32_t>(digit(in.next(), base));
    ++in.pos;
  }
  return {true, true, negative ? 0U - number : number};
}

constexpr std::int32_t untouched = 0x5A5A5A5A;

void check_offset(std::istream& stream, model_input& model) {
  std::int32_t value = untouched;
  const bool read = read_offset(stream, value).read();
  const model_offset expected = offset_entry(model);
  const std::int32_t expected_value =
      expected.stored ? static_cast<std::int32_t>(expected.value) : untouched;
  if (read != expected.read || value != expected_value) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the rules: POSIX quoting or Windows'.
  const bool posix = size == 0 || (data[0] & 1U) == 0;
  const std::string text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                         size > 0 ? size - 1 : 0);
  std::istringstream stream(text);
  model_input model{text};

  // Exactly the name's 128 bytes on the heap, so that a write past them is caught.
  std::vector<char> name(map_name_size, 'Z');
  const bool stored =
      read_file_name(stream, std::span<char, map_name_size>(name.data(), name.size()),
                     posix ? name_quoting::posix : name_quoting::windows)
          .result == name_read::stored;
  const model_name expected = expected_name(model, posix);
  if (stored != expected.stored) {
    std::abort();
  }
  if (stored && (std::strlen(name.data()) != expected.name.size() ||
                 std::memcmp(name.data(), expected.name.data(), expected.name.size()) != 0)) {
    std::abort();
  }
  if (!stored && name != std::vector<char>(map_name_size, 'Z')) {
    std::abort();
  }
  check_offset(stream, model);
  check_offset(stream, model);
  return 0;
}
