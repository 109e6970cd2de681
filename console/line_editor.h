// Line entries edited at a terminal as in a shell: cursor keys, and Tab completion of names.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// Only a file name entry completes with Tab.
enum class entry_kind { file_name, offset };

struct line_editor;

// Ends an editor without touching the terminal's settings, which are back by then.
struct line_editor_end {
  void operator()(line_editor* editor) const;
};
using line_editor_handle = std::unique_ptr<line_editor, line_editor_end>;

// An editor for the entries when standard input and output are both terminals that TERM
// says how to draw on; none elsewhere, or when it cannot start, and then lines are read as
// the terminal delivers them.
line_editor_handle start_line_editor();

// Draws `prompt` and reads one edited line into `line`, with its line feed; false once the
// input has ended. Every byte comes out as typed, whatever the locale can show.
bool read_edited_line(line_editor& editor, std::string_view prompt, entry_kind kind,
                      std::string& line);
