// File names on Windows, kept as UTF-8: typed at the console, saved by an editor as UTF-8,
// or saved in the ANSI code page by an older one.
#include <windows.h>

#include <algorithm>
#include <string>

#include "console/file_name.h"

namespace {

bool is_utf8(std::string_view bytes) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// The ANSI code page's bytes as UTF-8.
std::string ansi_as_utf8(std::string_view bytes) {
  const int size = static_cast<int>(bytes.size());
  const int wide_size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), wide_size);
  const int utf8_size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), utf8_size, nullptr, nullptr);
  return utf8;
}

}  // namespace

bool store_file_name(std::string_view typed, std::span<char, map_name_size> name) {
  const std::string stored =
      typed.empty() || is_utf8(typed) ? std::string(typed) : ansi_as_utf8(typed);
  if (stored.size() >= name.size()) {
    return false;
  }
  std::fill(std::copy(stored.begin(), stored.end(), name.begin()), name.end(), '\0');
  return true;
}
