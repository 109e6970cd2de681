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
// says how to draw on; none elsewhere, and then lines are read as the terminal delivers
// them.
line_editor_handle start_line_editor();

enum class edited_line {
  read,         // `line` holds the line, with its line feed
  ended,        // the input has ended
  unavailable,  // the editor could not start: lines are to be read as the terminal gives them
};

// Draws `prompt` and reads one edited line into `line`. Every byte comes out as typed,
// whatever the locale can show.
edited_line read_edited_line(line_editor& editor, std::string_view prompt, entry_kind kind,
                             std::string& line);
