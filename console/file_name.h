// The map file name in the form the program keeps it: as typed on POSIX, UTF-8 on Windows.
#pragma once

#include <span>
#include <string_view>

#include "console/console_entry.h"

// Stores the name word `typed` in `name`, zero-terminated, in the form that map_file_open
// takes. Returns false, leaving `name` untouched, when that form would not fit in 127 bytes.
bool store_file_name(std::string_view typed, std::span<char, map_name_size> name);
