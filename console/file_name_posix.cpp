// File names on POSIX: the bytes as typed, which is what the system's calls take.
#include <algorithm>

#include "console/file_name.h"

bool store_file_name(std::string_view typed, std::span<char, map_name_size> name) {
  if (typed.size() >= name.size()) {
    return false;
  }
  std::fill(std::copy(typed.begin(), typed.end(), name.begin()), name.end(), '\0');
  return true;
}
