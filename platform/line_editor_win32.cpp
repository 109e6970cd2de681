// Line entries on Windows: the console's own line editing, which has cursor keys and history.
#include "platform/line_editor.h"

struct line_editor {};

void line_editor_end::operator()(line_editor* editor) const {
  delete editor;
}

line_editor_handle start_line_editor() {
  return nullptr;
}

edited_line read_edited_line(line_editor& /*editor*/, std::string_view /*prompt*/,
                             entry_kind /*kind*/, std::string& /*line*/) {
  return edited_line::unavailable;
}
