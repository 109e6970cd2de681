// Tab completion of the file name entry: which names a word may become, how far a Tab takes
// it, and how the names are listed in columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

// The directory that a word names and the part of a name after it: "maps/e1" is "maps/"
// and "e1"; a word without a slash has the current directory, "".
struct word_parts {
  std::string dir;
  std::string part;
};
word_parts split_word(std::string_view word);

// The entries of a directory that `part` starts: directories and .map files in any case,
// or, where there are none, any other files; sorted by their bytes. Hidden names only
// where `part` starts with a dot; a name with a blank could not be entered as one word.
std::vector<directory_entry> completions(std::vector<directory_entry> entries,
                                         std::string_view part);

// What a Tab adds after `part`: one name whole, a directory with its slash and a file with
// the blank that ends the word; several, as far as they agree.
std::string completed_rest(const std::vector<directory_entry>& names, std::string_view part);

// The names in rows across `columns`, each padded to the widest's columns and two more,
// with directories' slashes and every control shown escaped; each row ends with "\n".
std::string listing(const std::vector<directory_entry>& names, int columns);
