// The line-at-a-time stream buffer over standard input.
#include "console/line_input.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/completion.h"
#include "console/entry_text.h"
#include "console/name_quoting.h"
#include "platform/directory.h"
#include "platform/standard_input.h"
#include "platform/terminal.h"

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

line_read read_input_line(std::string& line, entry_kind kind) {
  line.clear();
  try {
    const tab_completer completer = kind == entry_kind::file_name ? complete_at_console : nullptr;
    // A long line comes a part at a time: from the console as it hands it over, else as
    // much as has come, never past the line.
    std::array<char, 4096> part{};
    while (!line.ends_with('\n')) {
      const std::optional<std::size_t> from_console =
          read_console_line(part.data(), part.size(), completer);
      const std::size_t n =
          from_console ? *from_console : read_input_bytes_of_line(part.data(), part.size());
      if (n == 0) {
        break;
      }
      line.append(part.data(), n);
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(line);
    return line_read::too_long;
  }
  const std::size_t limit = terminal_line_limit();
  if (limit > 0 && line.size() >= limit) {
    return line_read::cut;
  }
  if (line.ends_with("\r\n")) {
    line.erase(line.size() - 2, 1);
  }
  return line.empty() ? line_read::ended : line_read::read;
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
    try {
      switch (read_edited_line(*terminal_, prompt_, kind_, line_)) {
        case edited_line::read:
          prompt_drawn_ = true;
          // A line of blanks leaves the entry waiting: the next line is asked for with the
          // prompt again, as a shell does. Any other line answers it.
          if (!std::all_of(line_.begin(), line_.end(), [](char c) { return is_blank(c); })) {
            prompt_.clear();
          }
          line = line_.data();
          return line_.size();
        case edited_line::ended:
          prompt_drawn_ = true;
          return 0;
      }
    } catch (const std::bad_alloc&) {
      std::string().swap(line_);
      prompt_drawn_ = true;
      refused_ = line_read::too_long;
      return 0;
    }
  }
  const line_read read = read_input_line(line_, kind_);
  if (read == line_read::too_long || read == line_read::cut) {
    refused_ = read;
    return 0;
  }
  line = line_.data();
  return line_.size();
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
