// The in-place transposition pass over an open .MAP file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/map_file.h"
#include "transpose/map_format.h"

// Whole records pass through the caller's buffer, a few dozen transfers on the largest map
// instead of several per point, and no more memory for a larger file. The caller gives it,
// so that nothing is allocated once the map is locked.
inline constexpr std::size_t pass_buffer_size = std::size_t{128} * 1024;
inline constexpr std::size_t smallest_pass_buffer = sprite_record_size;

enum class transpose_status {
  done,          // every point shifted and the file flushed to disk
  damaged,       // the counts do not fit the file; not one byte was written
  read_failed,   // reading the file or its size failed
  write_failed,  // a reservation, a write or the flush failed, or a write would pass the
                 // file size limit
};

enum class map_count { sectors, walls, sprites };

// What does not fit in a damaged map.
struct map_damage {
  enum kind { outside, negative, records_outside };
  kind what;
  map_count count;            // the count at fault
  std::uint32_t pos;          // where it lies
  std::int16_t value;         // its value, where it lies inside the file
  std::uint64_t records_end;  // one past the records it announces, for records_outside
  std::uint64_t file_size;
};

// The operation of a read or write failure; `room` where the free space was too little;
// `swap` where a shifted copy could not take the map's place.
enum class pass_step { size, reserve, room, read, write, sync, swap };

// The disk space that the writes may take, where no reservation could promise it.
struct space_need {
  std::uint64_t needed;
  std::uint64_t free;
  room_limit limit;  // what bounds `free`: the free space itself, or a quota
};

// Why a read or write failed: the operation, the byte it failed at (where a read began, the
// first byte that a write did not put out), and what the system answered.
struct pass_failure {
  pass_step step = pass_step::read;
  std::uint32_t pos = 0;
  file_status cause = file_ok;
};

struct transpose_result {
  transpose_status status;
  bool written;  // some byte of the file may have changed
  // Where written after a failure: every point reads back shifted, though the flush that
  // would have put them all on the disk did not run or failed.
  bool shifted_whole;
  map_counts counts;  // as read from the file when the status is done, else all zero
  pass_failure failure;
  // Where putting back what was written failed too, leaving `written` true: its own
  // failure. Its cause is file_ok where it did not fail.
  pass_failure undo_failure;
  map_damage damage;  // why the map is damaged
  space_need space;   // for pass_step::room
};

// Adds x_trans to every X and y_trans to every Y of the header point, the wall records and
// the sprite records, each modulo 2^32. The counts are checked against the file's length,
// the last write against the file size limit, and the room for every write is reserved, or
// where that promises nothing, looked for among the free space, before anything is written.
// A read, write or flush that fails after the first write has what was written put back
// and flushed, so that `written` is false again where that succeeded: every block that was
// written, the one whose write failed among them, goes back whole as it was read, whatever
// the failed write said it put out. Where putting back fails too, what the file reads back
// decides: `written` stays false where every point is as it was and that is flushed, and
// `shifted_whole` is set where every point is shifted. The file is left open; `io` does
// every access to it, and `buffer` holds at least smallest_pass_buffer bytes.
transpose_result transpose_map(int file1, std::int32_t x_trans, std::int32_t y_trans,
                               const map_file_ops& io, std::span<unsigned char> buffer);
