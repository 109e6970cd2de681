// The transposition pass: the counts are checked against the file, then every point is shifted
// in place.
#include "transpose/transpose.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

struct map_layout {
  map_counts counts;
  std::uint32_t first_wall_pos;
  std::uint32_t first_sprite_pos;
  std::uint32_t written_end;  // one past the last byte that the pass writes
};

void store_u32(unsigned char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

void shift_point(unsigned char* point, std::int32_t x_trans, std::int32_t y_trans) {
  store_u32(point, load_u32(point) + static_cast<std::uint32_t>(x_trans));
  store_u32(point + 4, load_u32(point + 4) + static_cast<std::uint32_t>(y_trans));
}

// The pass as it goes: whether it has failed and why, and whether any byte may have been
// written.
struct pass_state {
  transpose_result result{transpose_status::done, false, false, {}, {}, {}, {}, {}};

  bool going() const { return result.status == transpose_status::done; }

  // Notes the outcome of `step` at `pos`; false when it failed.
  bool check(file_status status, pass_step step, std::uint32_t pos) {
    if (status.ok()) {
      return true;
    }
    const bool reading = step == pass_step::size || step == pass_step::read;
    result.status = reading ? transpose_status::read_failed : transpose_status::write_failed;
    result.failure = {step, pos, status};
    return false;
  }

  void damaged(map_damage damage) {
    result.status = transpose_status::damaged;
    result.damage = damage;
  }
};

// Reads the count at `pos`, which must lie wholly inside the file and be 0 to 32767.
bool read_count(const map_file_ops& io, int file, std::uint64_t size, map_count which,
                std::uint32_t pos, std::int16_t& count, pass_state& pass) {
  if (std::uint64_t{pos} + count_size > size) {
    pass.damaged({map_damage::outside, which, pos, 0, 0, size});
    return false;
  }
  unsigned char bytes[count_size];
  if (!pass.check(io.read_at(file, pos, bytes, count_size), pass_step::read, pos)) {
    return false;
  }
  count = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8U);
  if (count < 0) {
    pass.damaged({map_damage::negative, which, pos, count, 0, size});
    return false;
  }
  return true;
}

// Reads one count and steps past it and its records; false when the map is damaged there
// or the read failed. The records that a count announces must end inside the file: where
// they pass its end, the count is at fault rather than the next one.
bool step_over(const map_file_ops& io, int file, std::uint64_t size, map_count which,
               std::uint32_t record_size, std::uint32_t& pos, std::int16_t& count,
               pass_state& pass) {
  const std::uint32_t count_pos = pos;
  if (!read_count(io, file, size, which, count_pos, count, pass)) {
    return false;
  }
  pos += count_size + record_size * static_cast<std::uint32_t>(count);
  if (pos > size) {
    pass.damaged({map_damage::records_outside, which, count_pos, count, pos, size});
    return false;
  }
  return true;
}

// Finds the record arrays and makes sure the file holds everything the counts announce, so
// that no write can run past its end.
map_layout read_layout(const map_file_ops& io, int file, pass_state& pass) {
  map_layout layout{};
  std::uint64_t size = 0;
  if (!pass.check(io.size(file, size), pass_step::size, 0)) {
    return layout;
  }
  std::uint32_t pos = sector_count_pos;
  if (!step_over(io, file, size, map_count::sectors, sector_record_size, pos,
                 layout.counts.numsectors, pass)) {
    return layout;
  }
  layout.first_wall_pos = pos + count_size;
  if (!step_over(io, file, size, map_count::walls, wall_record_size, pos, layout.counts.numwalls,
                 pass)) {
    return layout;
  }
  layout.written_end = layout.counts.numwalls > 0 ? pos : header_point_pos + point_size;
  layout.first_sprite_pos = pos + count_size;
  if (!step_over(io, file, size, map_count::sprites, sprite_record_size, pos,
                 layout.counts.numsprites, pass)) {
    return layout;
  }
  if (layout.counts.numsprites > 0) {
    layout.written_end = pos;
  }
  return layout;
}

// The byte range of `count` records of `record_size` bytes from `pos` on.
struct byte_range {
  std::uint32_t pos;
  std::uint32_t count;
  std::uint32_t record_size;

  std::size_t bytes() const { return std::size_t{count} * record_size; }
};

std::int32_t negated(std::int32_t offset) {
  return static_cast<std::int32_t>(0U - static_cast<std::uint32_t>(offset));
}

// Whether the file holds `data` at `pos`, read back a piece at a time, without taking memory.
bool file_holds(const map_file_ops& io, int file, std::uint32_t pos, const unsigned char* data,
                std::size_t size) {
  std::array<unsigned char, 4096> piece{};
  for (std::size_t at = 0; at < size; at += piece.size()) {
    const std::size_t n = std::min(piece.size(), size - at);
    if (!io.read_at(file, pos + static_cast<std::uint32_t>(at), piece.data(), n).ok() ||
        !std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n), data + at)) {
      return false;
    }
  }
  return true;
}

// Shifts the point that opens each record of `records`, reading and writing back as many
// whole records as the buffer holds at a time; `done` counts the records written back. A
// write that fails may have changed any of its bytes, whatever it says it put out, so the
// whole chunk goes back at once from the buffer, shifted back to the bytes as read: the file
// then holds the old chunk again rather than part of each. Where that fails too, the chunk
// is read back: a put-back that failed only where nothing had changed (a hole that a full
// disk cannot fill) has left it as it was, and a failed write that went out whole and a
// put-back that did not have left it shifted, counted in `done`. Otherwise, with some points
// of it shifted and others not, its failure goes to `put_back`.
void shift_records(const map_file_ops& io, int file, byte_range records, std::int32_t x_trans,
                   std::int32_t y_trans, std::span<unsigned char> buffer, pass_state& pass,
                   std::uint32_t& done, pass_failure& put_back) {
  const auto per_chunk = static_cast<std::uint32_t>(buffer.size() / records.record_size);
  std::uint32_t pos = records.pos;
  done = 0;
  for (std::uint32_t left = records.count; left > 0 && pass.going();) {
    const std::uint32_t chunk = std::min(left, per_chunk);
    const std::size_t bytes = std::size_t{chunk} * records.record_size;
    if (!pass.check(io.read_at(file, pos, buffer.data(), bytes), pass_step::read, pos)) {
      return;
    }
    for (std::size_t at = 0; at < bytes; at += records.record_size) {
      shift_point(buffer.data() + at, x_trans, y_trans);
    }
    std::size_t written = 0;
    const file_status status = io.write_at(file, pos, buffer.data(), bytes, written);
    pass.result.written = true;
    if (!pass.check(status, pass_step::write,
                    pos + static_cast<std::uint32_t>(std::min(written, bytes)))) {
      for (std::size_t at = 0; at < bytes; at += records.record_size) {
        shift_point(buffer.data() + at, negated(x_trans), negated(y_trans));
      }
      std::size_t rewritten = 0;
      const file_status again = io.write_at(file, pos, buffer.data(), bytes, rewritten);
      if (again.ok() || file_holds(io, file, pos, buffer.data(), bytes)) {
        return;
      }
      for (std::size_t at = 0; at < bytes; at += records.record_size) {
        shift_point(buffer.data() + at, x_trans, y_trans);
      }
      if (file_holds(io, file, pos, buffer.data(), bytes)) {
        done += chunk;
      } else {
        put_back = {pass_step::write, pos + static_cast<std::uint32_t>(std::min(rewritten, bytes)),
                    again};
      }
      return;
    }
    done += chunk;
    pos += static_cast<std::uint32_t>(bytes);
    left -= chunk;
  }
}

// What an undo did: the failure that stopped it, whose cause is file_ok where the file is as
// it was before the pass; and where a read or write stopped it, how many records of each
// range it put back, the rest of the pass's still shifted.
struct undo_outcome {
  pass_failure failure;
  bool counted = false;
  std::array<std::uint32_t, 3> put_back{};
};

// Puts back the first `done[i]` records of each of `ranges`, shifted by the pass's offsets,
// and flushes them.
undo_outcome undo_pass(const map_file_ops& io, int file, std::span<const byte_range> ranges,
                       std::span<const std::uint32_t> done, std::int32_t x_trans,
                       std::int32_t y_trans, std::span<unsigned char> buffer) {
  pass_state undo;
  pass_failure mixed;
  undo_outcome outcome;
  for (std::size_t i = 0; i < ranges.size() && undo.going(); ++i) {
    shift_records(io, file, {ranges[i].pos, done[i], ranges[i].record_size}, negated(x_trans),
                  negated(y_trans), buffer, undo, outcome.put_back[i], mixed);
  }
  // A failed flush leaves unknown what reached the disk; a chunk left half put back leaves
  // the count untold.
  outcome.counted = mixed.cause.ok();
  if (undo.going()) {
    outcome.counted = undo.check(io.sync(file), pass_step::sync, 0);
  }
  outcome.failure = undo.result.failure;
  return outcome;
}

// The disk space that the writes to `ranges` may take where each overwrite takes new blocks:
// every block that they touch, and a margin for the file system's own records of them. The
// margin is the least found to hold, with room to spare: on btrfs the largest map's pass
// needs 3 % over its blocks (78 KB over 2.5 MB) of free space, and nothing over them of a
// quota group's room; where those records share the room with the data (a btrfs of mixed
// block groups, 128 MiB), up to 18 % (2.96 MB for 2.5 MB), and a quarter is asked.
std::uint64_t space_for(std::span<const byte_range> ranges, const file_room& room) {
  const std::uint64_t block = std::max<std::uint64_t>(room.block_size, 1);
  std::uint64_t blocks = 0;
  for (const byte_range& range : ranges) {
    if (range.count > 0) {
      const std::uint64_t end = std::uint64_t{range.pos} + range.bytes();
      blocks += (end + block - 1) / block - range.pos / block;
    }
  }
  const std::uint64_t bytes = blocks * block;
  return bytes + (room.records_share_room ? bytes / 4 : bytes / 32) + std::uint64_t{64} * 1024;
}

// Reserves the room for every write, so that a full disk refuses the map before it changes
// rather than halfway: a sparse map's holes take disk space as they are written. Where the
// reservation promises nothing, the free space must hold what the writes may take.
void make_room(const map_file_ops& io, int file, std::span<const byte_range> ranges,
               pass_state& pass) {
  bool promised = true;
  for (const byte_range& range : ranges) {
    bool range_promised = true;
    if (range.count > 0 && !pass.check(io.reserve(file, range.pos, range.bytes(), range_promised),
                                       pass_step::reserve, range.pos)) {
      return;
    }
    promised = promised && range_promised;
  }
  if (promised) {
    return;
  }
  file_room room;
  if (!pass.check(io.free_space(file, room), pass_step::room, 0)) {
    return;
  }
  const std::uint64_t needed = space_for(ranges, room);
  if (room.left < needed) {
    pass.check({file_fault::no_room, 0}, pass_step::room, 0);
    pass.result.space = {needed, room.left, room.limit};
  }
}

}  // namespace

transpose_result transpose_map(int file1, std::int32_t x_trans, std::int32_t y_trans,
                               const map_file_ops& io, std::span<unsigned char> buffer) {
  if (buffer.size() < smallest_pass_buffer) {
    std::abort();  // a caller's fault: no record would fit
  }
  pass_state pass;
  const map_layout layout = read_layout(io, file1, pass);
  if (!pass.going()) {
    return pass.result;
  }
  // A write past the limit would fail partway, so a map that reaches it is not begun.
  if (layout.written_end > io.write_limit()) {
    pass.check({file_fault::too_large, 0}, pass_step::write, layout.written_end);
    return pass.result;
  }
  const std::array<byte_range, 3> arrays{{
      {header_point_pos, 1, point_size},
      {layout.first_wall_pos, static_cast<std::uint32_t>(layout.counts.numwalls), wall_record_size},
      {layout.first_sprite_pos, static_cast<std::uint32_t>(layout.counts.numsprites),
       sprite_record_size},
  }};
  make_room(io, file1, arrays, pass);
  std::array<std::uint32_t, 3> done{};
  for (std::size_t i = 0; i < arrays.size() && pass.going(); ++i) {
    shift_records(io, file1, arrays[i], x_trans, y_trans, buffer, pass, done[i],
                  pass.result.undo_failure);
  }
  if (pass.going()) {
    pass.check(io.sync(file1), pass_step::sync, 0);
    if (!pass.going()) {
      done = {arrays[0].count, arrays[1].count, arrays[2].count};
    }
  }
  if (pass.going()) {
    pass.result.written = true;
    pass.result.counts = layout.counts;
    return pass.result;
  }
  // The shift is its own inverse with the offsets negated, so what was written goes back.
  if (pass.result.written && pass.result.undo_failure.cause.ok()) {
    const undo_outcome undo = undo_pass(io, file1, arrays, done, x_trans, y_trans, buffer);
    pass.result.undo_failure = undo.failure;
    pass.result.written = !undo.failure.cause.ok();
    if (pass.result.written && undo.counted) {
      // Some records are as they were, the rest of those the pass wrote shifted.
      std::uint32_t shifted = 0;
      std::uint32_t records = 0;
      for (std::size_t i = 0; i < arrays.size(); ++i) {
        shifted += done[i] - undo.put_back[i];
        records += arrays[i].count;
      }
      pass.result.written = shifted > 0;
      pass.result.shifted_whole = shifted == records;
      if (!pass.result.written) {
        // Every point reads back as it was; it goes to the disk so, as a working undo's does.
        const file_status flushed = io.sync(file1);
        pass.result.written = !flushed.ok();
        pass.result.undo_failure =
            flushed.ok() ? pass_failure{} : pass_failure{pass_step::sync, 0, flushed};
      }
    }
  }
  for (const byte_range& range : arrays) {
    if (range.count > 0) {
      io.unreserve(file1, range.pos, range.bytes());
    }
  }
  return pass.result;
}
