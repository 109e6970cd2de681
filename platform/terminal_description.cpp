// Reads a compiled terminal description for the capabilities that the line editor needs.
#include "platform/terminal_description.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::uint16_t legacy_magic = 0432;     // numbers of 16 bits
constexpr std::uint16_t extended_magic = 01036;  // numbers of 32 bits
constexpr std::size_t header_size = 12;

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
  std::span<const unsigned char> offsets;  // two bytes each; negative for absent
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
  return strings_table{compiled.subspan(at, 2 * strings),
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
  for (const wanted& w : needed) {
    const std::optional<std::string> found = capability(*table, w.index);
    if (!found || *found != w.value) {
      return false;
    }
  }
  return true;
}
