// Standard input on Windows: lines as characters from the console, else bytes.
#include <windows.h>

#include <vector>

#include "platform/standard_input.h"

namespace {

constexpr wchar_t console_end_of_input = 0x1A;  // Ctrl-Z

bool is_console(HANDLE input) {
  DWORD mode = 0;
  return GetConsoleMode(input, &mode) != 0;
}

}  // namespace

bool read_input_byte(unsigned char& byte) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD n = 0;
  if (is_console(input)) {
    // A key question has the console raw: each key comes as it is pressed.
    char code = 0;
    const bool read = ReadConsoleA(input, &code, 1, &n, nullptr) != 0 && n == 1;
    byte = static_cast<unsigned char>(code);
    return read;
  }
  // A pipe's writer gone (ERROR_BROKEN_PIPE) and a file's end both mean no byte can come.
  return ReadFile(input, &byte, 1, &n, nullptr) != 0 && n == 1;
}

input_read read_input_byte_once(unsigned char& byte) {
  return read_input_byte(byte) ? input_read::byte : input_read::ended;
}

// The console hands over a line as characters, which go on as UTF-8, the form in which the
// file name is kept; its own code page could not carry every name.
std::optional<std::size_t> read_console_line(char* buffer, std::size_t size) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(input)) {
    return std::nullopt;
  }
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
