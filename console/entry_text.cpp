// The escaping of controls in text for a terminal, the same on every platform.
#include "console/entry_text.h"

#include <cstdio>

#include "console/text_width.h"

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
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = unit_length(text, i);
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool printable = length == 1
                               ? lead >= 0x20 && lead < 0x7F
                               : !(lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (printable) {
      if (!put(text.substr(i, length))) {
        break;
      }
      i += length;
      continue;
    }
    // A control, DEL, a C1 control, or a byte that starts no character: each byte escaped.
    for (const std::size_t end = i + length; i < end; ++i) {
      char escaped[5];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
      if (!put(escaped)) {
        return {storage.data(), size};
      }
    }
  }
  return {storage.data(), size};
}

std::string shown_text(std::string_view text) {
  // Every byte shows as four at the most.
  std::string shown(text.size() * 4, '\0');
  shown.resize(shown_text(text, shown).size());
  return shown;
}
