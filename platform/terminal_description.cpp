// Finds the terminal's compiled description where the system keeps them and reads it for the
// capabilities that the line editor needs.
#include "platform/terminal_description.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint16_t legacy_magic = 0432;     // numbers of 16 bits
constexpr std::uint16_t extended_magic = 01036;  // numbers of 32 bits
constexpr std::size_t header_size = 12;

// The booleans by their place in the table of booleans: the cursor goes on to the next row
// after the last column, and it does so only with the next character, not at once.
constexpr std::size_t auto_right_margin = 1;
constexpr std::size_t waits_at_the_row_end = 4;  // eat_newline_glitch

// The string capabilities by their place in the table of strings, as the database numbers
// them.
constexpr std::size_t carriage_return = 2;
constexpr std::size_t clear_to_end_of_line = 6;
constexpr std::size_t clear_to_end_of_screen = 7;
constexpr std::size_t cursor_down_by = 107;
constexpr std::size_t cursor_left_by = 111;
constexpr std::size_t cursor_right_by = 112;
constexpr std::size_t cursor_up_by = 114;

std::uint16_t word_at(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

struct strings_table {
  std::span<const unsigned char> booleans;  // one byte each; 1 for true
  std::span<const unsigned char> offsets;   // two bytes each; negative for absent
  std::span<const unsigned char> text;
};

std::optional<strings_table> strings_of(std::span<const unsigned char> compiled) {
  if (compiled.size() < header_size) {
    return std::nullopt;
  }
  const std::uint16_t magic = word_at(compiled, 0);
  if (magic != legacy_magic && magic != extended_magic) {
    return std::nullopt;
  }
  // Each count is a signed 16-bit number; a negative one marks a damaged description.
  std::size_t counts[5] = {};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::uint16_t count = word_at(compiled, 2 + 2 * i);
    if (count >= 0x8000) {
      return std::nullopt;
    }
    counts[i] = count;
  }
  const auto [names_size, booleans, numbers, strings, text_size] = counts;
  std::size_t at = header_size + names_size + booleans;
  at += at % 2;  // the numbers start on an even byte
  at += numbers * (magic == legacy_magic ? 2 : 4);
  if (at + 2 * strings + text_size > compiled.size()) {
    return std::nullopt;
  }
  return strings_table{compiled.subspan(header_size + names_size, booleans),
                       compiled.subspan(at, 2 * strings),
                       compiled.subspan(at + 2 * strings, text_size)};
}

// The capability at `index` without its padding ($<...>), or nothing where it is absent.
std::optional<std::string> capability(const strings_table& table, std::size_t index) {
  if (2 * index + 2 > table.offsets.size()) {
    return std::nullopt;
  }
  const std::uint16_t offset = word_at(table.offsets, 2 * index);
  if (offset >= 0x8000 || offset >= table.text.size()) {
    return std::nullopt;
  }
  std::string value;
  for (std::size_t i = offset; i < table.text.size() && table.text[i] != 0; ++i) {
    value.push_back(static_cast<char>(table.text[i]));
  }
  for (std::size_t pad = value.find("$<"); pad != std::string::npos; pad = value.find("$<")) {
    const std::size_t end = value.find('>', pad);
    if (end == std::string::npos) {
      break;
    }
    value.erase(pad, end + 1 - pad);
  }
  return value;
}

// The first `limit` bytes of the file at `path`, or all of a shorter one; nothing where it
// cannot be opened or read.
std::optional<std::string> file_start(const std::string& path, std::size_t limit) {
  std::FILE* const file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return std::nullopt;
  }
  std::string text(limit, '\0');
  text.resize(std::fread(text.data(), 1, limit, file));
  const bool failed = std::ferror(file) != 0;
  (void)std::fclose(file);
  if (failed) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

bool description_has_editor_sequences(std::span<const unsigned char> compiled) {
  const std::optional<strings_table> table = strings_of(compiled);
  if (!table) {
    return false;
  }
  struct wanted {
    std::size_t index;
    std::string_view value;
  };
  static constexpr wanted needed[] = {
      {carriage_return, "\r"},
      {clear_to_end_of_line, "\x1b[K"},
      {clear_to_end_of_screen, "\x1b[J"},
      {cursor_up_by, "\x1b[%p1%dA"},
      {cursor_down_by, "\x1b[%p1%dB"},
      {cursor_right_by, "\x1b[%p1%dC"},
      {cursor_left_by, "\x1b[%p1%dD"},
  };
  // The editor ends a line that fills its row with a new line of its own, which moves one
  // row too many where the wrap came at once.
  for (const std::size_t flag : {auto_right_margin, waits_at_the_row_end}) {
    if (flag >= table->booleans.size() || table->booleans[flag] != 1) {
      return false;
    }
  }
  return std::all_of(std::begin(needed), std::end(needed), [&table](const wanted& w) {
    const std::optional<std::string> found = capability(*table, w.index);
    return found && *found == w.value;
  });
}

// The first place that has a description of `term` decides, filed by the name's first letter
// or by that letter's code in hexadecimal, as the terminal database files them.
bool described_with_editor_sequences(std::string_view term) {
  if (term.empty() || term.find('/') != std::string_view::npos) {
    return false;
  }
  std::vector<std::string> places;
  if (const char* own = std::getenv("TERMINFO")) {
    places.emplace_back(own);
  }
  if (const char* home = std::getenv("HOME")) {
    places.push_back(std::string(home) + "/.terminfo");
  }
  // TERMINFO_DIRS lists more places, separated by colons; an empty one is the system's own.
  if (const char* more = std::getenv("TERMINFO_DIRS")) {
    for (std::string_view list(more); !list.empty();) {
      const std::size_t colon = std::min(list.find(':'), list.size());
      if (colon > 0) {
        places.emplace_back(list.substr(0, colon));
      }
      list.remove_prefix(std::min(colon + 1, list.size()));
    }
  }
  // Debian's and the other Linux systems', macOS's and FreeBSD's (its own from 14 on, and the
  // ports' database); each system looks in its own, and a place that a system lacks is
  // passed over.
  for (const char* system_place : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                   "/usr/lib/terminfo", "/usr/local/share/terminfo"}) {
    places.emplace_back(system_place);
  }
  static constexpr char hex[] = "0123456789abcdef";
  const auto first = static_cast<unsigned char>(term[0]);
  const std::string subfolders[] = {std::string(1, term[0]), {hex[first >> 4], hex[first & 0xF]}};
  // The database's own limit on a compiled description.
  constexpr std::size_t largest = 32768;
  for (const std::string& place : places) {
    for (const std::string& sub : subfolders) {
      std::string path = place;
      path.append("/").append(sub).append("/").append(term);
      if (const std::optional<std::string> compiled = file_start(path, largest)) {
        return description_has_editor_sequences(std::span<const unsigned char>(
            reinterpret_cast<const unsigned char*>(compiled->data()), compiled->size()));
      }
    }
  }
  return false;
}
