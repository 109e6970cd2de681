// The pass through a staged copy: shifted beside the map, flushed, then swapped in whole.
#include "transpose/staged_pass.h"

#include <array>
#include <cstddef>
#include <cstdint>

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

// The header point's X and Y as the file holds them, each as its unsigned 32 bits.
bool header_point(int file, const map_file_ops& io, std::uint32_t& x, std::uint32_t& y) {
  std::array<unsigned char, point_size> bytes{};
  if (!io.read_at(file, header_point_pos, bytes.data(), bytes.size()).ok()) {
    return false;
  }
  x = load_u32(bytes.data());
  y = load_u32(bytes.data() + 4);
  return true;
}

enum class after_exchange { unchanged, exchanged, unknown };

// After an exchange that failed, whether it took place all the same: its flush can fail once
// the bytes have changed places. The exchange moves every byte or none, so the header points
// tell: the map's is the copy's shifted where the copy now holds the map as it was. Offsets
// of 0 and 2^31 alone shift a point to where the opposite shift takes it too, and then
// nothing tells; offsets of 0 change nothing.
after_exchange look_after_exchange(int file1, const map_stage& stage, std::int32_t x_trans,
                                   std::int32_t y_trans, const map_file_ops& io) {
  const auto dx = static_cast<std::uint32_t>(x_trans);
  const auto dy = static_cast<std::uint32_t>(y_trans);
  if (dx == 0 && dy == 0) {
    return after_exchange::unchanged;
  }
  std::uint32_t map_x = 0;
  std::uint32_t map_y = 0;
  std::uint32_t copy_x = 0;
  std::uint32_t copy_y = 0;
  if (dx * 2U == 0 && dy * 2U == 0) {
    return after_exchange::unknown;
  }
  if (!header_point(file1, io, map_x, map_y) || !header_point(stage.file, io, copy_x, copy_y)) {
    return after_exchange::unknown;
  }
  return map_x == copy_x + dx && map_y == copy_y + dy ? after_exchange::exchanged
                                                      : after_exchange::unchanged;
}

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
      if (stage.backup < 0 && swapped.fault != file_fault::changed) {
        const after_exchange after = look_after_exchange(file1, stage, x_trans, y_trans, io);
        stage.left_changed = stage.left_changed || after != after_exchange::unchanged;
        stage.left_shifted = stage.left_shifted || after == after_exchange::exchanged;
      }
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
