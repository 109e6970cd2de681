// The escaping of controls in text for a terminal, the same on every platform.
#include "console/entry_text.h"

#include <cstdio>

std::string shown_text(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) {
      shown.push_back(text[i]);
      continue;
    }
    for (std::size_t j = i; j < i + (c1 ? 2 : 1); ++j) {
      char escaped[5];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[j]));
      shown += escaped;
    }
    i += c1 ? 1 : 0;
  }
  return shown;
}
