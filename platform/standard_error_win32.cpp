// Standard error on Windows: characters to a console, in storage of their own.
#include <windows.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/standard_error.h"

bool write_error_console_line(std::string_view line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || GetConsoleMode(error, &mode) == 0) {
    return false;
  }
  // The reasons of a run with its map open take no memory. No UTF-8 line takes more UTF-16
  // units than it has bytes.
  std::array<wchar_t, longest_console_error_line + 2> text{};
  if (line.size() > longest_console_error_line) {
    return false;
  }
  const std::string_view body = line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0));
  const int size = body.empty()
                       ? 0
                       : MultiByteToWideChar(CP_UTF8, 0, body.data(), static_cast<int>(body.size()),
                                             text.data(), static_cast<int>(text.size() - 2));
  if (size == 0 && !body.empty()) {
    return false;
  }
  auto length = static_cast<std::size_t>(size);
  text[length++] = L'\r';
  text[length++] = L'\n';
  DWORD written = 0;
  (void)WriteConsoleW(error, text.data(), static_cast<DWORD>(length), &written, nullptr);
  return true;
}
