// The test helpers that are the same on every platform.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "tests/test_support.h"

// Builds and checks the byte data the tests work on. The terminal half turns a list of
// capabilities into a compiled description in memory, and the ANSI list is its usual input, whole
// or altered by a test. The comparison half finds the first differing byte and prints a window
// around it from both images, so a failed map test shows where the contents part.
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
    // Two hex digits, a space and the terminating null fill this exactly.
    char byte[4];
    (void)std::snprintf(byte, sizeof byte, "%02X ", i < image.size() ? image[i] : 0U);
    text += i < image.size() ? byte : "end ";
  }
  return text;
}

}  // namespace

testing::AssertionResult same_bytes(const std::vector<unsigned char>& actual,
                                    const std::vector<unsigned char>& expected) {
  // With both ends given, the search stops at the shorter image's end, so an image that is only a
  // prefix of the other still counts as different.
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (differ.first == actual.end() && differ.second == expected.end()) {
    return testing::AssertionSuccess();
  }
  const auto at = static_cast<std::size_t>(differ.first - actual.begin());
  // Eight bytes before the difference, clamped so the unsigned subtraction cannot wrap: a
  // difference at 3 shows bytes 0 to 10, one at 20 shows 12 to 27.
  const std::size_t from = at < 8 ? 0 : at - 8;
  const std::size_t to = at + 8;
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; first "
         << "difference at byte " << at << ".\n  bytes " << from
         << " on, actual:   " << hex_bytes(actual, from, to) << "\n  bytes " << from
         << " on, expected: " << hex_bytes(expected, from, to);
}

std::vector<unsigned char> compiled_terminal_description(
    const std::vector<terminal_capability>& strings, bool wide_numbers, bool wraps_at_once) {
  std::vector<unsigned char> out;
  // Appends the low 16 bits, low byte first, whatever the host's byte order.
  const auto word = [&out](std::size_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
  };
  // An odd length of names and booleans together, so that the numbers start after a pad.
  const std::string names = "test|a terminal of the tests";
  // bw, am, xsb, xhp, xenl and eo: the margins as the editor needs them, or a wrap at once.
  const std::vector<unsigned char> booleans = {
      0, 1, 0, 0, static_cast<unsigned char>(!wraps_at_once), 0};
  // Must match the length of the list of numbers written below, since readers find the string
  // offsets by it.
  const std::size_t numbers = 2;
  std::size_t string_count = 0;
  std::string text;
  for (const terminal_capability& c : strings) {
    string_count = std::max(string_count, c.index + 1);
  }
  // 0xFFFF marks a capability as absent; the ANSI list's highest index, 114, gives 115 slots, of
  // which eight get filled.
  std::vector<std::size_t> offsets(string_count, 0xFFFF);
  for (const terminal_capability& c : strings) {
    // Taken before the value is appended: "\r" with its null puts the next string at offset 2.
    offsets[c.index] = text.size();
    text += c.value;
    text.push_back('\0');
  }
  word(wide_numbers ? 01036 : 0432);
  word(names.size() + 1);
  word(booleans.size());
  word(numbers);
  word(string_count);
  word(text.size());
  out.insert(out.end(), names.begin(), names.end());
  out.push_back(0);
  out.insert(out.end(), booleans.begin(), booleans.end());
  // The 12-byte header, 29 bytes of names and 6 booleans make 47, so one pad byte follows.
  if (out.size() % 2 != 0) {
    out.push_back(0);
  }
  for (const std::size_t number : {std::size_t{80}, std::size_t{24}}) {
    word(number);
    if (wide_numbers) {
      // The high half of a 32-bit number, after its low half.
      word(0);
    }
  }
  for (const std::size_t offset : offsets) {
    word(offset);
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

const std::vector<terminal_capability>& ansi_editor_capabilities() {
  static const std::vector<terminal_capability> ansi = {
      {cap_carriage_return, "\r"},
      {cap_clear_to_end_of_line, "\x1b[K"},
      {cap_clear_to_end_of_screen, "\x1b[J"},
      {cap_cursor_up, "\x1b[A"},
      {cap_cursor_down_by, "\x1b[%p1%dB"},
      {cap_cursor_left_by, "\x1b[%p1%dD"},
      {cap_cursor_right_by, "\x1b[%p1%dC"},
      {cap_cursor_up_by, "\x1b[%p1%dA"},
  };
  return ansi;
}
