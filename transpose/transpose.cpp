// The transposition pass: the counts are checked against the file, then every point is shifted
// in place.
#include "transpose/transpose.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Whole records pass through one buffer of this size: a few dozen transfers on the largest
// map instead of several per point, and no more memory for a larger file. The fuzz build
// sets a small one, so that its small inputs cross the buffer's ends too.
#ifdef MAPTRANSPOSE_PASS_BUFFER_SIZE
constexpr std::size_t buffer_size = MAPTRANSPOSE_PASS_BUFFER_SIZE;
#else
constexpr std::size_t buffer_size = std::size_t{128} * 1024;
#endif
static_assert(buffer_size >= sprite_record_size, "the buffer holds the largest record");

struct map_layout {
  map_counts counts;
  std::uint32_t first_wall_pos;
  std::uint32_t first_sprite_pos;
  std::uint32_t written_end;  // one past the last byte that the pass writes
};

struct layout_result {
  transpose_status status;
  map_layout layout;
  file_status cause;
};

std::uint32_t load_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8U |
         static_cast<std::uint32_t>(p[2]) << 16U | static_cast<std::uint32_t>(p[3]) << 24U;
}

void store_u32(unsigned char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

void shift_point(unsigned char* point, std::int32_t x_trans, std::int32_t y_trans) {
  store_u32(point, load_u32(point) + static_cast<std::uint32_t>(x_trans));
  store_u32(point + 4, load_u32(point + 4) + static_cast<std::uint32_t>(y_trans));
}

// A count must lie wholly inside the file and be 0 to 32767.
transpose_status read_count(const map_file_ops& io, int file, std::uint64_t size, std::uint32_t pos,
                            std::int16_t& count, file_status& cause) {
  if (std::uint64_t{pos} + count_size > size) {
    return transpose_status::damaged;
  }
  unsigned char bytes[count_size];
  cause = io.read_at(file, pos, bytes, count_size);
  if (!cause.ok()) {
    return transpose_status::read_failed;
  }
  count = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8U);
  return count < 0 ? transpose_status::damaged : transpose_status::done;
}

// Finds the record arrays and makes sure the file holds everything the counts announce, so
// that no write can run past its end.
layout_result read_layout(const map_file_ops& io, int file) {
  layout_result result{transpose_status::done, {}, file_ok};
  map_layout& layout = result.layout;
  std::uint64_t size = 0;
  result.cause = io.size(file, size);
  if (!result.cause.ok()) {
    result.status = transpose_status::read_failed;
    return result;
  }
  std::uint32_t pos = sector_count_pos;
  result.status = read_count(io, file, size, pos, layout.counts.numsectors, result.cause);
  if (result.status != transpose_status::done) {
    return result;
  }
  pos += count_size + sector_record_size * static_cast<std::uint32_t>(layout.counts.numsectors);
  result.status = read_count(io, file, size, pos, layout.counts.numwalls, result.cause);
  if (result.status != transpose_status::done) {
    return result;
  }
  layout.first_wall_pos = pos + count_size;
  pos =
      layout.first_wall_pos + wall_record_size * static_cast<std::uint32_t>(layout.counts.numwalls);
  layout.written_end = layout.counts.numwalls > 0 ? pos : header_point_pos + point_size;
  result.status = read_count(io, file, size, pos, layout.counts.numsprites, result.cause);
  if (result.status != transpose_status::done) {
    return result;
  }
  layout.first_sprite_pos = pos + count_size;
  pos = layout.first_sprite_pos +
        sprite_record_size * static_cast<std::uint32_t>(layout.counts.numsprites);
  if (layout.counts.numsprites > 0) {
    layout.written_end = pos;
  }
  if (pos > size) {
    result.status = transpose_status::damaged;
  }
  return result;
}

// What the shifts have done so far: whether a transfer failed, and whether any byte may have
// been written.
struct pass_state {
  transpose_status status = transpose_status::done;
  bool written = false;
  file_status cause;
};

// Shifts the point that opens each of `count` records of `record_size` bytes from `pos` on,
// reading and writing back as many whole records as the buffer holds at a time.
void shift_records(const map_file_ops& io, int file, std::uint32_t pos, std::uint32_t count,
                   std::uint32_t record_size, std::int32_t x_trans, std::int32_t y_trans,
                   std::vector<unsigned char>& buffer, pass_state& pass) {
  const auto per_chunk = static_cast<std::uint32_t>(buffer.size() / record_size);
  while (count > 0 && pass.status == transpose_status::done) {
    const std::uint32_t records = std::min(count, per_chunk);
    const std::size_t bytes = std::size_t{records} * record_size;
    pass.cause = io.read_at(file, pos, buffer.data(), bytes);
    if (!pass.cause.ok()) {
      pass.status = transpose_status::read_failed;
      return;
    }
    for (std::size_t at = 0; at < bytes; at += record_size) {
      shift_point(buffer.data() + at, x_trans, y_trans);
    }
    std::size_t written = 0;
    pass.cause = io.write_at(file, pos, buffer.data(), bytes, written);
    pass.written = pass.written || written > 0;
    if (!pass.cause.ok()) {
      pass.status = transpose_status::write_failed;
      return;
    }
    pos += static_cast<std::uint32_t>(bytes);
    count -= records;
  }
}

}  // namespace

transpose_result transpose_map(int file1, std::int32_t x_trans, std::int32_t y_trans,
                               const map_file_ops& io) {
  const layout_result checked = read_layout(io, file1);
  if (checked.status != transpose_status::done) {
    return {checked.status, false, {}, checked.cause};
  }
  const map_layout& layout = checked.layout;
  // A write past the limit would fail partway, so a map that reaches it is not begun.
  if (layout.written_end > io.write_limit()) {
    return {transpose_status::write_failed, false, {}, {file_fault::too_large, 0}};
  }
  std::vector<unsigned char> buffer(buffer_size);
  pass_state pass;
  shift_records(io, file1, header_point_pos, 1, point_size, x_trans, y_trans, buffer, pass);
  shift_records(io, file1, layout.first_wall_pos,
                static_cast<std::uint32_t>(layout.counts.numwalls), wall_record_size, x_trans,
                y_trans, buffer, pass);
  shift_records(io, file1, layout.first_sprite_pos,
                static_cast<std::uint32_t>(layout.counts.numsprites), sprite_record_size, x_trans,
                y_trans, buffer, pass);
  if (pass.status == transpose_status::done) {
    pass.cause = io.sync(file1);
    if (!pass.cause.ok()) {
      pass.status = transpose_status::write_failed;
    }
  }
  if (pass.status != transpose_status::done) {
    return {pass.status, pass.written, {}, pass.cause};
  }
  return {transpose_status::done, true, layout.counts, file_ok};
}
