// The pass through a staged copy: shifted beside the map, flushed, then swapped in whole.
#include "transpose/staged_pass.h"

#include <cstddef>

#include "platform/map_stage.h"
#include "transpose/map_format.h"

namespace {

// The writes to a copy that is exchanged with the map may run out of room, but only the copy
// then stays unshifted, so nothing is reserved for them and no free space is looked at.
file_status reserve_nothing(int /*file*/, std::uint32_t /*pos*/, std::size_t /*size*/,
                            bool& promised) {
  promised = true;
  return file_ok;
}

void unreserve_nothing(int /*file*/, std::uint32_t /*pos*/, std::size_t /*size*/) {}

}  // namespace

transpose_result transpose_staged(int file1, const char* name, std::int32_t x_trans,
                                  std::int32_t y_trans, const map_file_ops& io,
                                  std::span<unsigned char> buffer) {
  map_stage stage;
  if (io.stage == nullptr || !io.stage(file1, name, stage).ok()) {
    return transpose_map(file1, x_trans, y_trans, io, buffer);
  }
  map_file_ops on_copy = io;
  // A copy cloned back over the map keeps the look at the room: the clone back takes room of
  // its own, and a clone that runs out may leave none to put the map back with.
  if (stage.backup < 0) {
    on_copy.reserve = reserve_nothing;
    on_copy.unreserve = unreserve_nothing;
  }
  transpose_result result = transpose_map(stage.file, x_trans, y_trans, on_copy, buffer);
  if (result.status == transpose_status::write_failed && result.failure.step == pass_step::room) {
    // Refused before its first write: the map is untouched, and a copy that found too little
    // room (it takes new blocks for every record it rewrites) says nothing of the map, which
    // may overwrite its own blocks in place. The pass in place, with its own look, decides.
    io.drop_stage(stage);
    return transpose_map(file1, x_trans, y_trans, io, buffer);
  }
  if (result.status == transpose_status::done) {
    const file_status swapped = io.swap_in(file1, stage);
    if (!swapped.ok()) {
      io.drop_stage(stage);
      result.status = transpose_status::write_failed;
      result.failure = {pass_step::swap, 0, swapped};
      result.counts = {};
      result.written = stage.left_changed;
      result.shifted_whole = stage.left_shifted;
      result.undo_failure = {pass_step::write, 0, stage.left_changed ? stage.put_back : file_ok};
      return result;
    }
  }
  io.drop_stage(stage);
  if (result.status != transpose_status::done) {
    result.written = false;
    result.undo_failure = {};
  }
  return result;
}
