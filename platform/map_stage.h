// A shifted copy of the map staged in an unnamed file beside it, then put in its place.
#pragma once

#include <array>
#include <cstdint>

#include "platform/map_file.h"

// The copy of an open map that the pass shifts in place of the map itself. It shares the map's
// blocks until written, so it takes room for the rewritten blocks alone, and it has no name,
// so that nothing is left of it when the run ends, however it ends.
struct map_stage {
  int file = -1;  // the copy, or -1
  // Where the copy goes back over the map by clones, which can stop between extents: the map
  // as it was, cloned too, to put back should that happen. -1 where the copy is exchanged with
  // the map whole.
  int backup = -1;
  // What the map was when the copy was taken, for the check that no other program has written
  // it since: the file system's own token, where the exchange makes that check, else the map's
  // number, size and times of change, which the swap looks at first.
  std::array<std::uint64_t, 6> freshness{};
  bool checks_writers = false;  // whether the exchange makes that check
  // After a failed swap by clones: whether the map may be left partly shifted, because it could
  // not be put back, and why it could not.
  bool left_changed = false;
  bool left_shifted = false;  // the map's bytes are then the copy's, though maybe not on the disk
  file_status put_back = file_ok;
};

// Opens in `stage` a copy of the open map `file` in the folder of `name`, where the file system
// can clone the map. `cannot_stage`, with the system's reason in `code`, where it cannot: the
// file system, the folder's permissions or the clone refused it.
file_status stage_map(int file, const char* name, map_stage& stage);
// Puts the copy's bytes in place of the map's and flushes them to the disk. Exchanged whole
// where the file system can (XFS), so that a crash leaves the map either as it was or with
// all of the copy's bytes. Elsewhere cloned back over it, which a crash can stop between
// extents; a clone that fails has the map put back from the backup, and where that fails too,
// `left_changed` tells whether the map's bytes still differ from it, and `left_shifted`
// whether they are the copy's. `changed` where another program wrote the map since the copy
// was taken, the map then left as it wrote it: the exchange's own check, or where it has
// none, the map's times looked at just before the swap.
file_status swap_in_stage(int file, map_stage& stage);
// Closes the copy and the backup, and with them what they hold.
void drop_stage(map_stage& stage);
