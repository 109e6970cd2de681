// Tab completion of the file name entry: which names a word may become, how far a Tab takes
// it, and how the names are listed in columns.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/name_quoting.h"
#include "platform/directory.h"

// What a Tab makes of the text before the cursor: the word that ends there completed as far
// as the names it may become agree, with the quoting that the entry takes back, and those
// names for a listing. A single file is completed whole, its quote closed and a blank after
// it; a single directory with its separator, the quote left open. Names with blanks are
// offered too, quoted as `style` has them.
struct completed_word {
  std::string before;                  // the text before the cursor, its last word completed
  std::vector<directory_entry> names;  // what the word may become; none where nothing does
};
using directory_lister = std::function<std::vector<directory_entry>(const std::string& dir)>;
completed_word complete_word(std::string_view before, name_quoting style,
                             const directory_lister& list_directory);

// The entries of a directory that `part` starts (in any case where `style` is Windows'):
// directories and .map files in any case, or, where there are none, any other files; sorted
// by their bytes. Hidden names only where `part` starts with a dot; no name that holds a
// line end, which no entry can take.
std::vector<directory_entry> completions(std::vector<directory_entry> entries,
                                         std::string_view part, name_quoting style);

// The names in rows across `columns`, each padded to the widest's columns and two more,
// with directories' separators as `style` has them and every control shown escaped; each
// row ends with "\n".
std::string listing(const std::vector<directory_entry>& names, int columns, name_quoting style);
