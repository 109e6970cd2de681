// The operator dialogue: its texts, the order of its questions, the run's ends and statuses.
#include "app/dialogue.h"

#include <iostream>
#include <string_view>

#include "console/console_entry.h"
#include "console/line_input.h"
#include "platform/line_editor.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "transpose/transpose.h"

std::array<char, map_name_size> mapfile{};
int file1 = -1;

namespace {

constexpr int status_done = 0;  // also a declined run
constexpr int status_open_failed = 1;
constexpr int status_input_problem = 2;
constexpr int status_damaged_map = 3;
constexpr int status_io_failed = 4;

constexpr const char* disclaimer =
    "Any damage caused to your .MAP files by this programs is entirely\n"
    "your responsibility. Always make backups first.\n"
    "YOU USE THIS PROGRAM AT YOUR OWN RISK!\n\n";
constexpr const char* confirmation_question = "Are you sure you want to continue [Y/N]?";
constexpr std::string_view file_name_prompt = "\n\nEnter full filename of .MAP file: ";
constexpr const char* units_question = "Use 1024x1024 transposition units (ie 1=1024) [Y/N]?";
constexpr std::string_view x_prompt = "\nEnter X transposition: ";
constexpr std::string_view y_prompt = "\nEnter Y transposition: ";
constexpr const char* open_failed_message = "\nError! Could not open map file.\n";
constexpr const char* input_ended_message = "\nError! Input ended before an answer was given.\n";
constexpr const char* missing_offset_message = "\nError! Missing or invalid transposition.\n";
constexpr const char* damaged_map_message =
    "\nError! Map file is damaged or truncated; it was not changed.\n";
constexpr const char* read_failed_unchanged_message =
    "\nError! Could not read map file; it was not changed.\n";
constexpr const char* write_failed_unchanged_message =
    "\nError! Could not write map file; it was not changed.\n";
constexpr const char* read_failed_partly_message =
    "\nError! Could not read map file; it may be partly transposed.\n";
constexpr const char* write_failed_partly_message =
    "\nError! Could not write map file; it may be partly transposed.\n";

constexpr std::uint32_t unit_factor = 1024;

// An entered offset in map units; out of range it wraps, so 2097152 becomes -2147483648.
std::int32_t scale(std::int32_t offset) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) * unit_factor);
}

// Stores the letter in temp_byte; false when the input ended before an answer came.
bool ask(char& temp_byte) {
  // A script that reads up to each question before it answers must see the question.
  std::cout.flush();
  const yes_no_answer answer = ask_yes_no();
  temp_byte = answer.letter;
  return answer.answered;
}

int fail(const char* message, int status) {
  std::cout << message;
  return status;
}

// Writes a typed entry's prompt. An editor draws the prompt's last line itself, since it
// draws it again as the line is edited; the rest goes out here.
void write_prompt(line_input_buf& lines, std::string_view prompt, entry_kind kind) {
  if (!lines.editing()) {
    std::cout << prompt;
    return;
  }
  const std::size_t last_line = prompt.find_last_of('\n') + 1;  // 0 when there is one line
  std::cout << prompt.substr(0, last_line);
  lines.hold_prompt(prompt.substr(last_line), kind);
}

// After a typed entry: a prompt that the editor did not draw, because the answer was typed
// ahead, goes out now, so the screen shows every text in its place.
void end_entry(line_input_buf& lines) {
  std::cout << lines.unused_prompt();
}

int run_dialogue(const map_file_ops& io, line_input_buf& lines) {
  char temp_byte = 0;
  std::cout << disclaimer << confirmation_question;
  if (!ask(temp_byte)) {
    return fail(input_ended_message, status_input_problem);
  }
  if (temp_byte == 'N') {
    return status_done;
  }

  write_prompt(lines, file_name_prompt, entry_kind::file_name);
  // A name that was not read leaves mapfile empty, and the open below fails on it.
  read_file_name(std::cin, mapfile);
  end_entry(lines);

  std::cout << units_question;
  if (!ask(temp_byte)) {
    return fail(input_ended_message, status_input_problem);
  }
  std::int32_t x_trans = 0;
  std::int32_t y_trans = 0;
  write_prompt(lines, x_prompt, entry_kind::offset);
  const bool x_read = read_offset(std::cin, x_trans);
  end_entry(lines);
  if (temp_byte == 'Y') {
    x_trans = scale(x_trans);
  }
  write_prompt(lines, y_prompt, entry_kind::offset);
  const bool y_read = read_offset(std::cin, y_trans);
  end_entry(lines);
  if (temp_byte == 'Y') {
    y_trans = scale(y_trans);
  }
  if (!x_read || !y_read) {
    return fail(missing_offset_message, status_input_problem);
  }

  return transpose_named_map(x_trans, y_trans, io);
}

}  // namespace

int transpose_named_map(std::int32_t x_trans, std::int32_t y_trans, const map_file_ops& io) {
  if (!io.open(mapfile.data(), file1).ok()) {
    file1 = -1;
    return fail(open_failed_message, status_open_failed);
  }
  // One run at a time: another run's pass would write back chunks read before this one's.
  // The wait can still be ended by Ctrl-C, since nothing is held yet.
  if (!io.lock(file1).ok()) {
    (void)io.close(file1);  // the lock's failure is what the run reports
    file1 = -1;
    return fail(open_failed_message, status_open_failed);
  }
  // Once the map may be written, nothing but a failure stops the run before its report.
  hold_stop_requests();
  const transpose_result result = transpose_map(file1, x_trans, y_trans, io);
  const file_status closed = io.close(file1);
  file1 = -1;
  // A pass that failed says so whatever the close did; a close that fails after a whole
  // pass may have lost the writes.
  if (result.status == transpose_status::done && !closed.ok()) {
    return fail(write_failed_partly_message, status_io_failed);
  }
  switch (result.status) {
    case transpose_status::damaged:
      return fail(damaged_map_message, status_damaged_map);
    case transpose_status::read_failed:
      return fail(result.written ? read_failed_partly_message : read_failed_unchanged_message,
                  status_io_failed);
    case transpose_status::write_failed:
      return fail(result.written ? write_failed_partly_message : write_failed_unchanged_message,
                  status_io_failed);
    case transpose_status::done:
      break;
  }
  std::cout << "Transposed file with " << result.counts.numsectors << " sectors, "
            << result.counts.numwalls << " walls & " << result.counts.numsprites << " sprites";
  return status_done;
}

int run_program(const map_file_ops& io) {
  fill_closed_standard_descriptors();
  if (stdout_is_terminal()) {
    std::cout << std::unitbuf;
  }
  line_input_buf stdin_lines(start_line_editor());
  std::streambuf* const console_buf = std::cin.rdbuf(&stdin_lines);
  const int status = run_dialogue(io, stdin_lines);
  std::cin.rdbuf(console_buf);
  return status;
}
