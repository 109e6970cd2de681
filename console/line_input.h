// Standard input as a stream that never reads past the end of the line it is on.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

#include "console/line_editor.h"
#include "platform/terminal.h"

enum class line_read {
  read,      // `line` holds the line, through its line feed where the input has one
  ended,     // the input has ended: `line` is empty
  too_long,  // the line does not fit in memory
  cut,       // the line fills what the terminal's own line mode takes, and may have lost its end
};

// Reads one line, however long, through its line feed or up to the input's end, into
// `line`, a CR right before the line feed dropped. At a console that edits lines itself, Tab
// completes a file name entry's word.
line_read read_input_line(std::string& line, entry_kind kind);

// Bytes after the current line stay unread by the stream, so that a key answer taken
// straight from standard input gets the first byte after that line, as at a console. Where
// `edited`, each line is read through the line editor.
struct line_input_buf : std::streambuf {
  explicit line_input_buf(bool edited) : edited_(edited) {}

  // Whether lines are edited, and so whether the editor draws each entry's prompt.
  bool editing() const { return edited_; }
  // The terminal that the editor reads keys through while the dialogue has taken it; none
  // (nullptr) once the dialogue has given it back, after which no line is edited.
  void read_keys_through(const terminal_mode_scope* terminal) { terminal_ = terminal; }
  // Hands the last line of the next entry's prompt to the editor, which draws it when the
  // entry reads a line and draws it again as the line is edited.
  void hold_prompt(std::string_view prompt, entry_kind kind);
  // Where lines are not edited: the kind of the next entry, whose prompt is out already.
  void expect(entry_kind kind) { kind_ = kind; }
  // The held prompt if no line was read since: the entry's answer was typed ahead.
  std::string unused_prompt();
  // Whether the input has ended for the run: the end of a pipe or a file, or the end of
  // input typed at a terminal (Ctrl-D on an empty line), after which nothing more is read.
  bool input_ended() const { return ended_; }
  // Why the input ended at a line that no entry has seen: it did not fit in memory, or it
  // may have been cut by the terminal; `read` where it ended at its end.
  line_read refused_line() const { return refused_; }

 protected:
  int_type underflow() override;

 private:
  // The next line: through the editor where there is one, else as the input gives it.
  std::size_t next_line(char*& line);

  bool edited_;
  const terminal_mode_scope* terminal_ = nullptr;
  std::string line_;
  std::string prompt_;
  bool prompt_drawn_ = false;  // the editor has drawn the held prompt
  entry_kind kind_ = entry_kind::offset;
  bool ended_ = false;  // once the input has ended it is never read again
  line_read refused_ = line_read::read;
};
