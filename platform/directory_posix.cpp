// Directory listing on POSIX: readdir, and fstatat for what each entry leads to.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/directory.h"

std::vector<directory_entry> list_directory(const std::string& dir) {
  std::vector<directory_entry> entries;
  DIR* const listing = opendir(dir.c_str());
  if (listing == nullptr) {
    return entries;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat info {};
    // An entry that vanished or leads nowhere cannot be opened either.
    if (name == "." || name == ".." || fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) {
      continue;
    }
    entries.push_back({name, S_ISDIR(info.st_mode)});
  }
  closedir(listing);
  return entries;
}
