// Reads a terminal description, compiled or termcap, for the capabilities that the line
// editor needs.
#include "platform/terminal_description.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A termcap entry's fields, its names first, from the text of a database: a backslash at a
// line's end continues the entry on the next line, after that line's leading blanks.
std::vector<std::string_view> entry_fields(std::string_view entry) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= entry.size(); ++i) {
    if (i == entry.size() || (entry[i] == ':' && (i == 0 || entry[i - 1] != '\\'))) {
      fields.push_back(entry.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

std::vector<std::string> termcap_entries(std::string_view database) {
  std::vector<std::string> entries;
  std::string entry;
  while (!database.empty()) {
    const std::size_t end = std::min(database.find('\n'), database.size());
    std::string_view line = database.substr(0, end);
    database.remove_prefix(std::min(end + 1, database.size()));
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (entry.empty() && (line.empty() || line[0] == '#')) {
      continue;
    }
    if (!entry.empty()) {
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    }
    const bool continued = !line.empty() && line.back() == '\\';
    entry.append(line.substr(0, line.size() - (continued ? 1 : 0)));
    if (!continued) {
      entries.push_back(std::move(entry));
      entry.clear();
    }
  }
  if (!entry.empty()) {
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A termcap string as the terminal receives it: its leading padding (a delay in
// milliseconds) left out, and its escapes (\E, ^X, \r, octal and the like) decoded.
std::string termcap_value(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() &&
         ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == '*')) {
    ++i;
  }
  std::string value;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '^' && i + 1 < text.size()) {
      value.push_back(static_cast<char>(text[++i] & 0x1F));
    } else if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      if (e >= '0' && e <= '7') {
        int code = 0;
        for (int digits = 0; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7';
             ++digits, ++i) {
          code = code * 8 + (text[i] - '0');
        }
        --i;
        value.push_back(static_cast<char>(code));
      } else {
        static constexpr std::string_view from = "EerntbfS";
        static constexpr std::string_view to = "\x1b\x1b\r\n\t\b\f ";
        const std::size_t at = from.find(e);
        value.push_back(at == std::string_view::npos ? e : to[at]);
      }
    } else {
      value.push_back(c);
    }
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

std::optional<bool> termcap_has_editor_sequences(std::string_view database, std::string_view term) {
  const std::vector<std::string> entries = termcap_entries(database);
  const auto entry_named = [&entries](std::string_view name) -> const std::string* {
    for (const std::string& entry : entries) {
      std::string_view names = entry_fields(entry).front();
      while (!names.empty()) {
        const std::size_t bar = std::min(names.find('|'), names.size());
        if (names.substr(0, bar) == name) {
          return &entry;
        }
        names.remove_prefix(std::min(bar + 1, names.size()));
      }
    }
    return nullptr;
  };
  const std::string* entry = entry_named(term);
  if (entry == nullptr) {
    return std::nullopt;
  }
  // The first of a capability's fields counts, the entry's own before those of the entries
  // it continues with; `xx@` takes one away.
  struct found_capability {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<found_capability> found;
  const auto first = [&found](std::string_view name) -> const found_capability* {
    for (const found_capability& f : found) {
      if (f.name == name) {
        return &f;
      }
    }
    return nullptr;
  };
  // A chain of tc= is bounded, so that a loop in a damaged database ends.
  for (int depth = 0; entry != nullptr && depth < 32; ++depth) {
    const std::string* next = nullptr;
    const std::vector<std::string_view> fields = entry_fields(*entry);
    for (std::size_t i = 1; i < fields.size() && next == nullptr; ++i) {
      const std::string_view field = fields[i];
      if (field.size() < 2) {
        continue;
      }
      const std::string name(field.substr(0, 2));
      if (name == "tc" && field.size() > 3 && field[2] == '=') {
        next = entry_named(field.substr(3));
      } else if (first(name) == nullptr) {
        if (field.size() > 2 && field[2] == '=') {
          found.push_back({name, termcap_value(field.substr(3))});
        } else if (field.size() > 2 && field[2] == '@') {
          found.push_back({name, std::nullopt});
        } else if (field.size() == 2) {
          found.push_back({name, std::string()});  // a boolean, true
        }
      }
    }
    entry = next;
  }
  static constexpr std::pair<std::string_view, std::string_view> needed[] = {
      {"ce", "\x1b[K"},   {"cd", "\x1b[J"},   {"UP", "\x1b[%dA"},
      {"DO", "\x1b[%dB"}, {"RI", "\x1b[%dC"}, {"LE", "\x1b[%dD"},
  };
  for (const auto& [name, value] : needed) {
    const found_capability* f = first(name);
    if (f == nullptr || !f->value || *f->value != value) {
      return false;
    }
  }
  // The margins as in a compiled description: `am` and `xn`.
  for (const std::string_view flag : {"am", "xn"}) {
    const found_capability* f = first(flag);
    if (f == nullptr || !f->value) {
      return false;
    }
  }
  // Without `cr`, a carriage return is ^M.
  const found_capability* cr = first("cr");
  return cr == nullptr || (cr->value && *cr->value == "\r");
}
