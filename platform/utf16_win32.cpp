// UTF-8 and UTF-16 on Windows, by the system's conversions.
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf16.h"

// Each direction asks the system twice, first without a buffer for the length, then to fill a
// string of that length; empty input gives an empty string.
std::wstring utf16_of(std::string_view utf8) {
  const int size = static_cast<int>(utf8.size());
  // With flags 0, malformed bytes become U+FFFD instead of failing the call.
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
  return wide;
}

std::string utf8_of(std::wstring_view utf16) {
  const int size = static_cast<int>(utf16.size());
  const int utf8_size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  // The input length is passed explicitly, so no terminator is counted: a lone U+00E9 gives 2
  // bytes.
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), utf8_size, nullptr,
                            nullptr);
  return utf8;
}
