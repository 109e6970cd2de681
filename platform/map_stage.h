// A shifted copy of the map staged in an unnamed file beside it, then swapped in whole.
#pragma once

#include <array>
#include <cstdint>

#include "platform/map_file.h"

// The copy of an open map that the pass shifts in place of the map itself. It shares the map's
// blocks until written, so it takes room for the rewritten blocks alone, and it has no name,
// so that nothing is left of it when the run ends, however it ends.
struct map_stage {
  int file = -1;  // the copy, or -1
  // What the map was when the copy was taken, for the swap's check that no other program has
  // written it since: the file system's own token.
  std::array<std::uint64_t, 6> freshness{};
  bool checks_writers = false;  // whether the swap makes that check
};

// Opens in `stage` a copy of the open map `file` in the folder of `name`, where the file system
// can swap it in for the map whole. `cannot_stage`, with the system's reason in `code`, where
// it cannot: the file system, the folder's permissions or the copy refused it.
file_status stage_map(int file, const char* name, map_stage& stage);
// Swaps the copy's bytes in for the map's, all at once, and flushes the swap to the disk: a
// crash leaves the map either as it was or with all the copy's bytes. `changed` where another
// program wrote the map since the copy was taken; the map is then left as it wrote it.
file_status swap_in_stage(int file, map_stage& stage);
// Closes the copy, and with it what it holds: the map as it was after a swap, else the copy.
void drop_stage(map_stage& stage);
