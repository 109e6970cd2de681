// Standard input on Windows: lines as characters from the console, else bytes.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standard_input.h"
#include "platform/utf16.h"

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

std::size_t read_input_bytes_of_line(char* buffer, std::size_t size) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // A pipe shows what has come without taking it: the part of it up to the line feed is
  // taken in one read.
  DWORD shown = 0;
  if (!is_console(input) &&
      PeekNamedPipe(input, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1U << 16U)),
                    &shown, nullptr, nullptr) != 0 &&
      shown > 0) {
    const char* const line_end = std::find(buffer, buffer + shown, '\n');
    const auto wanted =
        static_cast<DWORD>(line_end == buffer + shown ? shown : line_end - buffer + 1);
    DWORD n = 0;
    return ReadFile(input, buffer, wanted, &n, nullptr) != 0 ? n : 0;
  }
  unsigned char byte = 0;
  if (size == 0 || !read_input_byte(byte)) {
    return 0;
  }
  buffer[0] = static_cast<char>(byte);
  return 1;
}

input_read read_input_byte_once(unsigned char& byte) {
  return read_input_byte(byte) ? input_read::byte : input_read::ended;
}

namespace {

void write_console(HANDLE output, std::wstring_view text) {
  DWORD written = 0;
  (void)WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Below the line, the names listed; under them the prompt again, as the screen shows it left
// of where the line began. Returns where the line now begins.
COORD list_below(HANDLE output, COORD start, std::string_view listing) {
  std::wstring prompt(static_cast<std::size_t>(start.X), L' ');
  DWORD read = 0;
  (void)ReadConsoleOutputCharacterW(output, prompt.data(), static_cast<DWORD>(prompt.size()),
                                    COORD{0, start.Y}, &read);
  std::wstring text = L"\r\n";
  for (const wchar_t c : utf16_of(listing)) {
    text += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
  }
  write_console(output, text + prompt.substr(0, read));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return GetConsoleScreenBufferInfo(output, &info) != 0 ? info.dwCursorPosition : start;
}

}  // namespace

// The console hands over a line as characters, which go on as UTF-8, the form in which the
// file name is kept; its own code page could not carry every name.
std::optional<std::size_t> read_console_line(char* buffer, std::size_t size,
                                             tab_completer completer) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(input)) {
    return std::nullopt;
  }
  // A UTF-16 unit takes at most 3 bytes of UTF-8; one unit is kept for the second half of a
  // pair that the read cuts.
  std::vector<wchar_t> chars(size / 3);
  const auto wanted = static_cast<DWORD>(chars.size() - 1);
  // The console wakes the read at a Tab, as the command prompt has it complete names, and
  // goes on with the line that the read hands back as typed already. The line is drawn
  // from where it began; completion only adds to it, so nothing is left to clear.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const bool completes = completer != nullptr && GetConsoleScreenBufferInfo(output, &info) != 0;
  COORD start = info.dwCursorPosition;
  CONSOLE_READCONSOLE_CONTROL control{sizeof control, 0, completes ? 1UL << '\t' : 0, 0};
  std::optional<std::wstring> after_last_tab;  // the line as the last Tab left it
  DWORD n = 0;
  for (;;) {
    if (ReadConsoleW(input, chars.data(), wanted, &n, completes ? &control : nullptr) == 0 ||
        n == 0 || chars[0] == console_end_of_input) {
      return 0;
    }
    const auto end = chars.begin() + n;
    const auto tab = std::find(chars.begin(), end, L'\t');
    if (!completes || tab == end || chars[n - 1] == L'\n') {
      break;
    }
    const std::wstring before(chars.begin(), tab);
    const std::wstring after(tab + 1, end);
    const bool again = after_last_tab == before + after;
    const tab_result completed = completer(
        utf8_of(before), again, static_cast<std::size_t>(std::max<SHORT>(info.dwSize.X, 1)));
    std::wstring line = utf16_of(completed.before) + after;
    line.resize(std::min<std::size_t>(line.size(), wanted));
    if (!completed.listing.empty()) {
      start = list_below(output, start, completed.listing);
    }
    (void)SetConsoleCursorPosition(output, start);
    write_console(output, line);
    std::copy(line.begin(), line.end(), chars.begin());
    control.nInitialChars = static_cast<ULONG>(line.size());
    after_last_tab = line;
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
