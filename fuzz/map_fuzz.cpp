// Fuzz target: any file bytes and offsets through the map check and the pass, on a file
// with no name.
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_MEMFD
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/map_file.h"
#include "transpose/map_format.h"
#include "transpose/transpose.h"

namespace {

using bytes = std::vector<unsigned char>;

std::uint32_t get(const bytes& image, std::size_t pos, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8U | image[pos + i];
  }
  return value;
}

void add(bytes& image, std::size_t pos, std::uint32_t delta) {
  const std::uint32_t value = get(image, pos, 4) + delta;
  for (std::size_t i = 0; i < 4; ++i) {
    image[pos + i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

struct model_result {
  bytes image;
  std::vector<std::uint32_t> counts;  // sectors, walls, sprites
};

// The map as the pass must leave it, point by point, or nothing when the counts do not fit.
std::optional<model_result> model_shift(bytes image, std::uint32_t dx, std::uint32_t dy) {
  std::vector<std::size_t> points = {4};
  std::vector<std::uint32_t> counts;
  std::size_t pos = 20;
  for (const std::size_t record_size : {std::size_t{40}, std::size_t{32}, std::size_t{44}}) {
    if (pos + 2 > image.size() || get(image, pos, 2) > 32767) {
      return std::nullopt;
    }
    const std::size_t count = get(image, pos, 2);
    counts.push_back(static_cast<std::uint32_t>(count));
    pos += 2;
    for (std::size_t i = 0; i < count && record_size != 40; ++i) {
      points.push_back(pos + i * record_size);
    }
    pos += count * record_size;
  }
  if (pos > image.size()) {
    return std::nullopt;
  }
  for (const std::size_t point : points) {
    add(image, point, dx);
    add(image, point + 4, dy);
  }
  return model_result{image, counts};
}

// A file in memory where the system has them; elsewhere a temporary one, unlinked at once.
int nameless_file() {
#ifdef MAPTRANSPOSE_HAVE_MEMFD
  return memfd_create("map", MFD_CLOEXEC);
#else
  char name[] = "/tmp/map_fuzz-XXXXXX";
  const int file = mkstemp(name);
  if (file >= 0) {
    (void)unlink(name);
  }
  return file;
#endif
}

}  // namespace

// Small inputs cross the buffer's ends only when the buffer is small: 3 walls or 2 sprites
// at a time.
std::vector<unsigned char> buffer(100);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) {
    return 0;
  }
  const bytes offsets(data, data + 8);
  const bytes image(data + 8, data + size);
  const std::uint32_t dx = get(offsets, 0, 4);
  const std::uint32_t dy = get(offsets, 4, 4);

  const int file = nameless_file();
  std::size_t written = 0;
  if (file < 0 || !platform_map_file.write_at(file, 0, image.data(), image.size(), written).ok()) {
    std::abort();
  }
  const transpose_result result =
      transpose_map(file, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy),
                    platform_map_file, buffer);
  bytes after(image.size());
  std::uint64_t after_size = 0;
  if (!platform_map_file.size(file, after_size).ok() || after_size != image.size() ||
      !platform_map_file.read_at(file, 0, after.data(), after.size()).ok()) {
    std::abort();
  }
  close(file);

  const std::optional<model_result> expected = model_shift(image, dx, dy);
  const std::vector<std::uint32_t> counts = {static_cast<std::uint32_t>(result.counts.numsectors),
                                             static_cast<std::uint32_t>(result.counts.numwalls),
                                             static_cast<std::uint32_t>(result.counts.numsprites)};
  const bool as_modelled = expected ? result.status == transpose_status::done &&
                                          after == expected->image && counts == expected->counts
                                    : result.status == transpose_status::damaged && after == image;
  if (!as_modelled) {
    std::abort();
  }
  return 0;
}
