// The device names of Windows; pure code, built on every system so that its tests run there.
#include "platform/device_names.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

bool separator(char c) {
  return c == '\\' || c == '/';
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "X:" at the start, the drive of a path.
bool starts_with_drive(std::string_view path) {
  return path.size() >= 2 && is_letter(path[0]) && path[1] == ':';
}

// The path's first part, up to its first separator.
std::string_view first_part(std::string_view path) {
  return path.substr(0, std::min(path.size(), path.find_first_of("\\/")));
}

// The path after its first part and the separator that ends it; empty where there is none.
std::string_view after_first_part(std::string_view path) {
  const std::size_t end = path.find_first_of("\\/");
  return end == std::string_view::npos ? std::string_view{} : path.substr(end + 1);
}

// Whether one part of a path names a device: Windows looks at what comes before its first
// dot or colon, without the spaces that end it.
bool part_names_a_device(std::string_view part) {
  std::string_view base = part.substr(0, std::min(part.size(), part.find_first_of(".:")));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  constexpr std::array<std::string_view, 6> reserved{"CON", "PRN",    "AUX",
                                                     "NUL", "CONIN$", "CONOUT$"};
  if (std::any_of(reserved.begin(), reserved.end(),
                  [&](std::string_view name) { return same_letters(base, name); })) {
    return true;
  }
  // COM0 to COM9 and LPT0 to LPT9, also with a superscript one, two or three, which UTF-8
  // spells C2 B9, C2 B2 and C2 B3.
  if (base.size() < 4 ||
      !(same_letters(base.substr(0, 3), "COM") || same_letters(base.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Whether any part of a path, after its drive, names a device.
bool any_part_names_a_device(std::string_view path) {
  if (starts_with_drive(path)) {
    path.remove_prefix(2);
  }
  for (;;) {
    if (part_names_a_device(first_part(path))) {
      return true;
    }
    if (path.find_first_of("\\/") == std::string_view::npos) {
      return false;
    }
    path = after_first_part(path);
  }
}

// A path of a share, after its two leading separators: the server, the share, then the
// path inside it. The shares of named pipes and mailslots are devices.
bool share_path_names_a_device(std::string_view path) {
  const std::string_view share = first_part(after_first_part(path));
  return same_letters(share, "PIPE") || same_letters(share, "MAILSLOT") ||
         any_part_names_a_device(after_first_part(after_first_part(path)));
}

}  // namespace

bool names_a_device(std::string_view name) {
  // \\.\ and \\?\ lead into the namespace of devices, as does \??\, which the system takes
  // as the name it uses itself: a drive's path or a share's there is a file's, and
  // anything else (COM1, GLOBALROOT\Device\..., a volume, a disk) may be a device.
  if (name.size() >= 4 && separator(name[0]) && separator(name[3]) &&
      ((separator(name[1]) && (name[2] == '.' || name[2] == '?')) ||
       (name[1] == '?' && name[2] == '?'))) {
    const std::string_view rest = name.substr(4);
    if (starts_with_drive(rest) && rest.size() >= 3 && separator(rest[2])) {
      return any_part_names_a_device(rest);
    }
    if (same_letters(first_part(rest), "UNC") && rest.size() > 4) {
      return share_path_names_a_device(after_first_part(rest));
    }
    return true;
  }
  if (name.size() >= 2 && separator(name[0]) && separator(name[1])) {
    return share_path_names_a_device(name.substr(2));
  }
  return any_part_names_a_device(name);
}
