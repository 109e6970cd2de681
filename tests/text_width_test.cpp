// The escaped code points checked against the Unicode Character Database on the machine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/text_width.h"

namespace {

constexpr char32_t code_points = 0x110000;

// The version whose data the tables in console/text_width.cpp were made from.
constexpr int table_major = 15;
constexpr int table_minor = 0;

std::string utf8_of(char32_t c) {
  std::string text;
  const auto put = [&](char32_t byte) { text.push_back(static_cast<char>(byte)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return text;
}

// Reads a file of the database's form, "XXXX..YYYY ; value # comment", calling `take` with
// each range and its value. False where the file cannot be read.
template <typename Take>
bool read_ranges(const std::string& path, Take take) {
  std::ifstream in(path);
  if (!in) {
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) {
      continue;
    }
    const std::string range = line.substr(0, semicolon);
    std::istringstream value_in(line.substr(semicolon + 1));
    std::string value;
    value_in >> value;
    const std::size_t dots = range.find("..");
    const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    take(first, last, value);
  }
  return true;
}

// Every code point that the Unicode version of the tables assigns is sent escaped exactly
// where its general category is Cc, Cf, Zl or Zp; none that it leaves unassigned is. Code
// points of later versions in newer data are not looked at.
TEST(escaped_code_points, are_the_controls_format_characters_and_separators_of_the_data) {
  const std::string dir = MAPTRANSPOSE_UNICODE_DATA;
  std::vector<bool> assigned(code_points);
  const bool ages_read = read_ranges(
      dir + "/DerivedAge.txt", [&](char32_t first, char32_t last, const std::string& age) {
        const std::size_t dot = age.find('.');
        const int major = std::stoi(age.substr(0, dot));
        const int minor = std::stoi(age.substr(dot + 1));
        if (major < table_major || (major == table_major && minor <= table_minor)) {
          for (char32_t c = first; c <= last; ++c) {
            assigned[c] = true;
          }
        }
      });
  std::vector<bool> control_category(code_points);
  const bool categories_read =
      read_ranges(dir + "/extracted/DerivedGeneralCategory.txt",
                  [&](char32_t first, char32_t last, const std::string& category) {
                    for (char32_t c = first; c <= last; ++c) {
                      control_category[c] = category == "Cc" || category == "Cf" ||
                                            category == "Zl" || category == "Zp";
                    }
                  });
  if (!ages_read || !categories_read) {
    GTEST_SKIP() << "no Unicode Character Database in " << dir << " (Debian's unicode-data)";
  }
  int wrong = 0;
  for (char32_t c = 0; c < code_points && wrong < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;  // surrogates, which UTF-8 cannot hold, are stray bytes
    }
    const bool expected = assigned[c] && control_category[c];
    if (drawn_escaped(utf8_of(c)) != expected) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c)
                    << (expected ? " is not escaped" : " is escaped");
      ++wrong;
    }
  }
}

}  // namespace
