// The line-at-a-time stream buffer over standard input.
#include "console/line_input.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/completion.h"
#include "console/entry_text.h"
#include "console/name_quoting.h"
#include "platform/directory.h"
#include "platform/standard_input.h"

namespace {

// More names than this are not listed at the console, which has no way to ask first.
constexpr std::size_t names_listed_at_console = 100;

// Tab at a console's file name entry: the completion of the line editor, with the same
// listing at a second Tab.
tab_result complete_at_console(std::string_view before, bool again, std::size_t columns) {
  completed_word done = complete_word(before, quoting_of_names(), list_directory);
  tab_result result{std::move(done.before), {}};
  if (again && result.before == before && !done.names.empty()) {
    const std::size_t more =
        done.names.size() - std::min(done.names.size(), names_listed_at_console);
    done.names.resize(done.names.size() - more);
    result.listing = listing(done.names, static_cast<int>(columns), quoting_of_names());
    if (more > 0) {
      result.listing += "and " + std::to_string(more) + " more\n";
    }
  }
  return result;
}

}  // namespace

std::size_t read_input_line(char* buffer, std::size_t size, entry_kind kind) {
  const tab_completer completer = kind == entry_kind::file_name ? complete_at_console : nullptr;
  if (const std::optional<std::size_t> line = read_console_line(buffer, size, completer)) {
    return *line;
  }
  // One byte per read, so that nothing past the line is taken. A CR before the LF is a
  // blank to the entries.
  std::size_t stored = 0;
  unsigned char byte = 0;
  while (stored < size && read_input_byte(byte)) {
    buffer[stored++] = static_cast<char>(byte);
    if (byte == '\n') {
      break;
    }
  }
  return stored;
}

void line_input_buf::hold_prompt(std::string_view prompt, entry_kind kind) {
  prompt_ = prompt;
  prompt_drawn_ = false;
  kind_ = kind;
}

std::string line_input_buf::unused_prompt() {
  std::string unused = prompt_drawn_ ? std::string() : prompt_;
  prompt_.clear();
  return unused;
}

std::size_t line_input_buf::next_line(char*& line) {
  if (edited_ && terminal_ != nullptr) {
    switch (read_edited_line(*terminal_, prompt_, kind_, edited_line_)) {
      case edited_line::read:
        prompt_drawn_ = true;
        // A line of blanks leaves the entry waiting: the next line is asked for with the
        // prompt again, as a shell does. Any other line answers it.
        if (!std::all_of(edited_line_.begin(), edited_line_.end(),
                         [](char c) { return is_blank(c); })) {
          prompt_.clear();
        }
        line = edited_line_.data();
        return edited_line_.size();
      case edited_line::ended:
        prompt_drawn_ = true;
        return 0;
    }
  }
  line = buffer_.data();
  return read_input_line(buffer_.data(), buffer_.size(), kind_);
}

line_input_buf::int_type line_input_buf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  if (ended_) {
    return traits_type::eof();
  }
  char* line = nullptr;
  const std::size_t n = next_line(line);
  ended_ = n == 0;
  if (ended_) {
    return traits_type::eof();
  }
  setg(line, line, line + n);
  return traits_type::to_int_type(*gptr());
}
