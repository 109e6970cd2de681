// The operator dialogue that shifts one .MAP file in place by an X and a Y offset.
#pragma once

#include <cstdint>
#include <span>

#include "app/map_open.h"
#include "console/console_entry.h"
#include "platform/map_file.h"
#include "platform/terminal.h"

// The whole run, from the standard descriptors' check to the report; `io` does every access
// to the map file, from its open to its close. Returns the exit status.
int run_program(const map_file_ops& io);

// Whether the run ends by waiting for a key, so that its result can be read: only in a
// console window that belongs to the run alone, as one opened by a double-click is, which
// closes the moment the run ends. Never where standard input or output is redirected.
bool holds_window_open(const console_window& window);

// Opens the map named `mapfile`, shifts it through `pass_buffer`, closes it and writes the
// report, or the failure's message and its reason. Returns the exit status.
int transpose_named_map(const map_name& mapfile, std::int32_t x_trans, std::int32_t y_trans,
                        const map_file_ops& io, std::span<unsigned char> pass_buffer);
