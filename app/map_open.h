// The open protocol of a run's map: the waits, the lock and the looks at its name.
#pragma once

#include <array>
#include <string_view>

#include "app/reasons.h"
#include "platform/map_file.h"

// A map's name in the form map_file_ops::open takes it (as typed on POSIX, UTF-8 on
// Windows), ended by a zero byte.
using map_name = std::array<char, map_name_size>;

// The map as the run has it open. It closes itself, unless the run closes it first to look
// at its name once it is closed.
struct open_map {
  explicit open_map(const map_file_ops& ops) : io(ops) {}
  ~open_map();
  open_map(const open_map&) = delete;
  open_map& operator=(const open_map&) = delete;

  // Its outcome is not looked at: it says nothing of the map, which is flushed by then,
  // whole, put back or said to be partly shifted.
  void close();

  const map_file_ops& io;
  int file1 = -1;          // the handle, or -1
  file_identity identity;  // of the file open as file1, held for a look once it is closed
};

// Why the map was not opened: the reason, and which of the run's own streams may not carry
// any text, since they are the map.
struct open_refusal {
  standard_streams shared;
  bool named = true;  // the reason concerns the name; not for an empty one
  reason_text reason;
};

// Opens and locks the map named `mapfile` into `map`, such that the name still names it
// once it is locked. Where it cannot, fills `refusal` and returns false, nothing written.
bool open_named(open_map& map, const map_name& mapfile, open_refusal& refusal);

// Closes the map and looks whether `mapfile` names it still, once nothing more can reach
// it: `replaced` where the name went to another file during the pass or the close.
file_status close_and_look_again(open_map& map, const map_name& mapfile);
