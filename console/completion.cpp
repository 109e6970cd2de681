// The completion rules of the file name entry, apart from the directory listing itself.
#include "console/completion.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "console/entry_text.h"
#include "console/text_width.h"
#include "platform/map_file.h"

namespace {

bool is_map_name(std::string_view name) {
  const std::size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'm' &&
         (name[n - 2] | 0x20) == 'a' && (name[n - 1] | 0x20) == 'p';
}

// The separator that a folder's name is shown and completed with.
char separator_of(name_quoting style) {
  return style == name_quoting::windows ? '\\' : '/';
}

std::string listed_form(const directory_entry& entry, name_quoting style) {
  return shown_text(entry.directory ? entry.name + separator_of(style) : entry.name);
}

// How much of a typed name is its folder: up to its last separator, or on Windows the drive
// of a name relative to that drive's current folder (`C:ma`). A `\\?\` name goes to the
// system as it is, so only a backslash separates there.
std::size_t folder_length(std::string_view name, name_quoting style) {
  if (style == name_quoting::posix) {
    const std::size_t cut = name.rfind('/');
    return cut == std::string_view::npos ? 0 : cut + 1;
  }
  const std::size_t cut = name.find_last_of(name.starts_with("\\\\?\\") ? "\\" : "/\\");
  if (cut != std::string_view::npos) {
    return cut + 1;
  }
  const char letter = static_cast<char>(name.empty() ? 0 : name[0] | 0x20);
  return name.size() >= 2 && name[1] == ':' && letter >= 'a' && letter <= 'z' ? 2 : 0;
}

// Whether `name` starts with `part`: byte for byte, or in any case of ASCII letters where
// names are Windows', whose file systems take either.
bool starts_with(std::string_view name, std::string_view part, name_quoting style) {
  if (style == name_quoting::posix) {
    return name.starts_with(part);
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return name.size() >= part.size() &&
         std::equal(part.begin(), part.end(), name.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// What the names agree on from their start, cut back to the start of a character.
std::string common_start(const std::vector<directory_entry>& names) {
  std::string common = names[0].name;
  for (const directory_entry& entry : names) {
    const auto differ =
        std::mismatch(common.begin(), common.end(), entry.name.begin(), entry.name.end());
    common.erase(differ.first, common.end());
  }
  std::size_t whole = 0;
  while (whole < common.size() && whole + unit_length(names[0].name, whole) <= common.size()) {
    whole += unit_length(names[0].name, whole);
  }
  common.erase(whole);
  return common;
}

// The last word of a line's text, as far as it is typed: where it starts, what it says with
// its quoting removed, and the quote still open at its end, with where it opened.
struct typed_word {
  std::size_t start;
  std::string unquoted;
  char quote;
  std::size_t quote_at;
};

// The word as the entry reads the text as a whole line, where a quote that is not closed in
// it is a byte of the name; or, `open_at_cursor`, with such a quote open, as it is while a
// quoted name is being typed.
typed_word last_word(std::string_view text, name_quoting style, bool open_at_cursor) {
  typed_word word{text.size(), {}, 0, 0};
  unquoting state{style};
  bool in_word = false;
  std::size_t quote_at = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!in_word && is_blank(text[i])) {
      continue;
    }
    if (!in_word) {
      word = {i, {}, 0, 0};
      state = unquoting{style};
      in_word = true;
    }
    const bool closes = may_open_quote(state, text[i]) &&
                        (open_at_cursor || quote_closes(style, text[i], text.substr(i + 1)));
    quote_at = closes ? i : quote_at;
    const unquoted_bytes bytes = unquote(state, text[i], closes);
    if (bytes.ends_word) {
      in_word = false;
      continue;
    }
    word.unquoted.append(bytes.bytes, bytes.count);
  }
  if (!in_word) {
    return {text.size(), {}, 0, 0};
  }
  word.quote = state.quote;
  word.quote_at = quote_at;
  return word;
}

// `name` as a word of the line, in the quote that was open, or quoted as it needs; a word
// that is `finished` gets its closing quote and the blank that ends it.
std::string requoted(std::string_view name, char quote, name_quoting style, bool finished) {
  std::string word;
  if (style == name_quoting::windows) {
    quote = quote != 0 || std::any_of(name.begin(), name.end(), [](char c) { return is_blank(c); })
                ? '"'
                : 0;
  }
  if (quote == 0) {
    word = quoted_name(name, style);
  } else {
    word.push_back(quote);
    for (const char c : name) {
      if (style == name_quoting::posix && quote == '\'' && c == '\'') {
        word += "'\\''";  // out of the quote, an escaped quote, and into it again
      } else {
        if (style == name_quoting::posix && quote == '"' && (c == '"' || c == '\\')) {
          word.push_back('\\');
        }
        word.push_back(c);
      }
    }
    if (finished) {
      word.push_back(quote);
    }
  }
  return finished ? word + " " : word;
}

// The names that the word may become, from the directory that it names, each short enough
// for the open to take it with the word's directory before it: a directory with room for
// its separator and one byte more.
std::vector<directory_entry> names_for(const std::string& dir, const std::string& part,
                                       name_quoting style, const directory_lister& list_directory) {
  std::vector<directory_entry> names =
      list_directory ? completions(list_directory(dir.empty() ? "." : dir), part, style)
                     : std::vector<directory_entry>{};
  std::erase_if(names, [&](const directory_entry& entry) {
    return name_in_open_form(dir + entry.name).size() + (entry.directory ? 2 : 0) >= map_name_size;
  });
  return names;
}

}  // namespace

std::vector<directory_entry> completions(std::vector<directory_entry> entries,
                                         std::string_view part, name_quoting style) {
  std::vector<directory_entry> maps;
  std::vector<directory_entry> others;
  for (directory_entry& entry : entries) {
    const std::string& name = entry.name;
    if (!starts_with(name, part, style) || (name.starts_with('.') && !part.starts_with('.')) ||
        name.find_first_of("\n\r") != std::string::npos) {
      continue;
    }
    (entry.directory || is_map_name(name) ? maps : others).push_back(std::move(entry));
  }
  std::vector<directory_entry>& chosen = maps.empty() ? others : maps;
  std::sort(chosen.begin(), chosen.end(),
            [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
  return std::move(chosen);
}

completed_word complete_word(std::string_view before, name_quoting style,
                             const directory_lister& list_directory) {
  const bool windows = style == name_quoting::windows;
  // A quote that is open at the cursor may be one to close yet or a byte of the name: the
  // reading that finds names is taken, and where both do, the quote opens where it starts
  // the word and is a byte where it stands inside it, as in it's.
  typed_word word = last_word(before, style, true);
  std::string dir;
  std::string part;
  std::vector<directory_entry> names;
  const auto read = [&](const typed_word& as) {
    const std::size_t part_at = folder_length(as.unquoted, style);
    dir = as.unquoted.substr(0, part_at);
    part = as.unquoted.substr(part_at);
    names = names_for(dir, part, style, list_directory);
    word = as;
  };
  if (word.quote == 0 || windows) {
    read(word);
  } else {
    const typed_word as_opened = word;
    const typed_word as_byte = last_word(before, style, false);
    const bool byte_first = as_opened.quote_at != as_opened.start;
    read(byte_first ? as_byte : as_opened);
    if (names.empty()) {
      read(byte_first ? as_opened : as_byte);
    }
  }
  completed_word done{std::string(before), {}};
  if (names.empty()) {
    return done;
  }
  const bool whole = names.size() == 1;
  const std::string common = whole ? names[0].name : common_start(names);
  // A separator like the one the word has, else the platform's own.
  const char separator = dir.ends_with('/') ? '/' : separator_of(style);
  const bool directory = whole && names[0].directory;
  if (common.size() > part.size() || whole) {
    const std::string name = dir + common + (directory ? std::string(1, separator) : "");
    done.before = std::string(before.substr(0, word.start)) +
                  requoted(name, word.quote, style, whole && !directory);
  }
  done.names = std::move(names);
  return done;
}

std::string listing(const std::vector<directory_entry>& names, int columns, name_quoting style) {
  int width = 0;
  for (const directory_entry& entry : names) {
    width = std::max(width, shown_width(listed_form(entry, style)) + 2);
  }
  const std::size_t per_row =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::max(columns, 1) / std::max(width, 1)));
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = listed_form(names[i], style);
    const bool row_ends = (i + 1) % per_row == 0 || i + 1 == names.size();
    text += name;
    text += row_ends ? std::string("\n")
                     : std::string(static_cast<std::size_t>(width - shown_width(name)), ' ');
  }
  return text;
}
