// Standard error on POSIX: a terminal takes the bytes as they are.
#include <string_view>

#include "platform/standard_error.h"

bool write_error_console_line(std::string_view /*line*/) {
  return false;
}
