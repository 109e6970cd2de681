// The completion rules of the file name entry, apart from the directory listing itself.
#include "console/completion.h"

#include <algorithm>

#include "console/entry_text.h"
#include "console/text_width.h"
#include "platform/standard_input.h"

namespace {

bool is_map_name(std::string_view name) {
  const std::size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'm' &&
         (name[n - 2] | 0x20) == 'a' && (name[n - 1] | 0x20) == 'p';
}

std::string listed_form(const directory_entry& entry) {
  return shown_form(entry.directory ? entry.name + "/" : entry.name);
}

}  // namespace

word_parts split_word(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  return {std::string(word.substr(0, cut)), std::string(word.substr(cut))};
}

std::vector<directory_entry> completions(std::vector<directory_entry> entries,
                                         std::string_view part) {
  std::vector<directory_entry> maps;
  std::vector<directory_entry> others;
  for (directory_entry& entry : entries) {
    const std::string& name = entry.name;
    if (!name.starts_with(part) || (name.starts_with('.') && !part.starts_with('.')) ||
        std::any_of(name.begin(), name.end(), [](char c) { return is_blank(c); })) {
      continue;
    }
    (entry.directory || is_map_name(name) ? maps : others).push_back(std::move(entry));
  }
  std::vector<directory_entry>& chosen = maps.empty() ? others : maps;
  std::sort(chosen.begin(), chosen.end(),
            [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
  return std::move(chosen);
}

std::string completed_rest(const std::vector<directory_entry>& names, std::string_view part) {
  if (names.empty()) {
    return {};
  }
  if (names.size() == 1) {
    return names[0].name.substr(part.size()) + (names[0].directory ? "/" : " ");
  }
  std::string common = names[0].name;
  for (const directory_entry& entry : names) {
    const auto differ =
        std::mismatch(common.begin(), common.end(), entry.name.begin(), entry.name.end());
    common.erase(differ.first, common.end());
  }
  // A common start that ends inside a character is cut back to the character's start.
  std::size_t whole = 0;
  while (whole < common.size() && whole + unit_length(names[0].name, whole) <= common.size()) {
    whole += unit_length(names[0].name, whole);
  }
  common.erase(whole);
  return common.size() > part.size() ? common.substr(part.size()) : std::string();
}

std::string listing(const std::vector<directory_entry>& names, int columns) {
  int width = 0;
  for (const directory_entry& entry : names) {
    width = std::max(width, shown_width(listed_form(entry)) + 2);
  }
  const std::size_t per_row =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::max(columns, 1) / std::max(width, 1)));
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = listed_form(names[i]);
    const bool row_ends = (i + 1) % per_row == 0 || i + 1 == names.size();
    text += name;
    text += row_ends ? std::string("\n")
                     : std::string(static_cast<std::size_t>(width - shown_width(name)), ' ');
  }
  return text;
}
