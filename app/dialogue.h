// The operator dialogue that shifts one .MAP file in place by an X and a Y offset.
#pragma once

#include <array>
#include <cstdint>

#include "console/console_entry.h"
#include "transpose/map_file.h"

extern std::array<char, map_name_size> mapfile;  // the name as typed; empty until it is read
extern int file1;                                // the open map, or -1

// The whole run, from the standard descriptors' check to the report; `io` does the map
// file's access once it is open. Returns the exit status.
int run_program(const map_file_ops& io);

// Opens the map named in `mapfile`, shifts it, closes it and writes the report or the
// failure's message. Returns the exit status.
int transpose_named_map(std::int32_t x_trans, std::int32_t y_trans, const map_file_ops& io);
