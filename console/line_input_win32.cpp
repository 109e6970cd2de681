// Line reads from standard input on Windows: characters from the console, else bytes one per
// call so that nothing past the line is taken.
#include <windows.h>

#include <vector>

#include "console/input_byte.h"
#include "console/line_input.h"

namespace {

constexpr wchar_t console_end_of_input = 0x1A;  // Ctrl-Z

// The console hands over a line as characters, which go on as UTF-8, the form in which the
// file name is kept; its own code page could not carry every name.
std::size_t read_console_line(HANDLE input, char* buffer, std::size_t size) {
  // A UTF-16 unit takes at most 3 bytes of UTF-8; one unit is kept for the second half of a
  // pair that the read cuts.
  std::vector<wchar_t> chars(size / 3);
  const auto wanted = static_cast<DWORD>(chars.size() - 1);
  DWORD n = 0;
  if (ReadConsoleW(input, chars.data(), wanted, &n, nullptr) == 0 || n == 0 ||
      chars[0] == console_end_of_input) {
    return 0;
  }
  DWORD more = 0;
  if (IS_HIGH_SURROGATE(chars[n - 1]) &&
      ReadConsoleW(input, chars.data() + n, 1, &more, nullptr) != 0) {
    n += more;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, chars.data(), static_cast<int>(n), buffer,
                                        static_cast<int>(size), nullptr, nullptr);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

}  // namespace

std::size_t read_input_line(char* buffer, std::size_t size) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) != 0) {
    return read_console_line(input, buffer, size);
  }
  // Raw bytes, as on POSIX: a CR before the LF is a blank to the entries.
  std::size_t stored = 0;
  unsigned char byte = 0;
  while (stored < size && read_input_byte(byte)) {
    buffer[stored++] = static_cast<char>(byte);
    if (byte == '\n') {
      break;
    }
  }
  return stored;
}
