// The test helpers that are the same on every platform.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/test_support.h"

void remove_temp_dir(const std::string& dir) {
  std::filesystem::remove_all(dir);
}

map_spec patterned_room() {
  map_spec room = square_room();
  room.patterned = true;
  return room;
}

namespace {

// The bytes of `image` from `from` to `to` in hexadecimal, "end" where the image ends first.
std::string hex_bytes(const std::vector<unsigned char>& image, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    char byte[4];
    (void)std::snprintf(byte, sizeof byte, "%02X ", i < image.size() ? image[i] : 0U);
    text += i < image.size() ? byte : "end ";
  }
  return text;
}

}  // namespace

testing::AssertionResult same_bytes(const std::vector<unsigned char>& actual,
                                    const std::vector<unsigned char>& expected) {
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (differ.first == actual.end() && differ.second == expected.end()) {
    return testing::AssertionSuccess();
  }
  const auto at = static_cast<std::size_t>(differ.first - actual.begin());
  const std::size_t from = at < 8 ? 0 : at - 8;
  const std::size_t to = at + 8;
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; first "
         << "difference at byte " << at << ".\n  bytes " << from
         << " on, actual:   " << hex_bytes(actual, from, to) << "\n  bytes " << from
         << " on, expected: " << hex_bytes(expected, from, to);
}
