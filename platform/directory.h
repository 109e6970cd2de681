// The entries of a directory, for completing names.
#pragma once

#include <string>
#include <vector>

struct directory_entry {
  std::string name;  // as the system spells it (UTF-8 on Windows)
  bool directory;    // a directory, or a link to one
};

// The entries of `dir` but "." and "..", in the system's order; none where it cannot be read.
std::vector<directory_entry> list_directory(const std::string& dir);
