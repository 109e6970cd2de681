// The escaping of controls in text for a terminal, the same on every platform.
#include "console/entry_text.h"

#include <cstdio>

std::string_view shown_text(std::string_view text, std::span<char> storage) {
  std::size_t size = 0;
  const auto put = [&](std::string_view piece) {
    if (piece.size() > storage.size() - size) {
      return false;
    }
    piece.copy(storage.data() + size, piece.size());
    size += piece.size();
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) {
      if (!put(text.substr(i, 1))) {
        break;
      }
      continue;
    }
    for (std::size_t j = i; j < i + (c1 ? 2 : 1); ++j) {
      char escaped[5];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[j]));
      if (!put(escaped)) {
        return {storage.data(), size};
      }
    }
    i += c1 ? 1 : 0;
  }
  return {storage.data(), size};
}

std::string shown_text(std::string_view text) {
  // Every byte shows as four at the most.
  std::string shown(text.size() * 4, '\0');
  shown.resize(shown_text(text, shown).size());
  return shown;
}
