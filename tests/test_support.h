// Helpers shared by the tests: scratch folders, shifted map specs and runs of the built tool.
#pragma once

#include <cstdint>
#include <string>

#include "tools/map_builder.h"

// A fresh folder below the system's temporary folder, removed again by remove_temp_dir.
std::string make_temp_dir();
void remove_temp_dir(const std::string& dir);

// The example room, with a pattern in every byte that is not a point or a count.
map_spec patterned_room();

// The same map with every point moved by (dx, dy), each sum wrapping modulo 2^32: what a
// transposition must turn the map into.
map_spec shifted(map_spec spec, std::int32_t dx, std::int32_t dy);

// `text` as the tool writes it: each "\n" as the platform's text line break.
std::string console_text(const std::string& text);

struct run_result {
  int status;  // the exit status, or 128 plus the signal that ended the run
  std::string out;
  std::string err;
};

// Ways to start the tool that only POSIX offers.
struct run_setup {
  std::uint64_t max_file_size = 0;  // above 0, every write at or past this byte fails
  bool stdout_closed = false;       // started with no standard output, as by `>&-`
};

// Runs the built tool in `dir` with `input` as the whole of its standard input, through a
// pipe.
run_result run_tool(const std::string& input, const std::string& dir, run_setup setup = {});
