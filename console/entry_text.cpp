// The escaping of controls in text for a terminal, the same on every platform.
#include "console/entry_text.h"

#include <cstddef>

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
    const std::string_view unit = text.substr(i, unit_length(text, i));
    if (!drawn_escaped(unit)) {
      if (!put(unit)) {
        break;
      }
      i += unit.size();
      continue;
    }
    for (const std::size_t end = i + unit.size(); i < end; ++i) {
      char escaped[5];
      escape_byte(static_cast<unsigned char>(text[i]), escaped);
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
