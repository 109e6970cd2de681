// Directory listing on Windows: FindFirstFileW, with the names in UTF-8.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/utf16.h"

std::vector<directory_entry> list_directory(const std::string& dir) {
  std::vector<directory_entry> entries;
  // The pattern goes straight after a folder that ends in a separator or in a drive's colon
  // (`C:`, that drive's current folder): after the root's `\` another backslash would start a
  // share's name, and after a share's folder it makes the pattern invalid.
  const bool separated = dir.ends_with('\\') || dir.ends_with('/') || dir.ends_with(':');
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileW((utf16_of(dir) + (separated ? L"*" : L"\\*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return entries;
  }
  do {
    const std::string name = utf8_of(found.cFileName);
    if (name != "." && name != "..") {
      entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  return entries;
}
