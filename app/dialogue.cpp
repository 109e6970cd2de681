// The operator dialogue: its texts, the order of its questions, the run's ends and statuses.
#include "app/dialogue.h"

#include <cstddef>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/map_open.h"
#include "app/reasons.h"
#include "console/console_entry.h"
#include "console/entry_text.h"
#include "console/line_editor.h"
#include "console/line_input.h"
#include "console/name_quoting.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/standard_input.h"
#include "platform/terminal.h"
#include "transpose/map_format.h"
#include "transpose/staged_pass.h"
#include "transpose/transpose.h"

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
constexpr std::string_view confirmation_question = "Are you sure you want to continue [Y/N]?";
constexpr std::string_view file_name_prompt = "\n\nEnter full filename of .MAP file: ";
constexpr std::string_view units_question = "Use 1024x1024 transposition units (ie 1=1024) [Y/N]?";
constexpr std::string_view x_prompt = "\nEnter X transposition: ";
constexpr std::string_view y_prompt = "\nEnter Y transposition: ";
constexpr const char* open_failed_message = "\nError! Could not open map file.\n";
constexpr const char* press_any_key = "\n\nPress any key to close this window.";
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
constexpr const char* write_failed_whole_message =
    "\nError! Could not write map file; it was transposed whole, but may not be on the disk.\n";

constexpr std::uint32_t unit_factor = 1024;

// An entered offset in map units; out of range it wraps, so 2097152 becomes -2147483648.
std::int32_t scale(std::int32_t offset) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) * unit_factor);
}

// Stores the letter in temp_byte; false when the input ended before an answer came, or had
// ended already: a key typed at a terminal after Ctrl-D ended the input is not waited for.
bool ask(const line_input_buf& lines, const terminal_mode_scope& terminal,
         std::string_view question, char& temp_byte) {
  std::cout << question;
  // A script that reads up to each question before it answers must see the question.
  std::cout.flush();
  if (lines.input_ended()) {
    return false;
  }
  const yes_no_answer answer = ask_yes_no(question, terminal);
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
    lines.expect(kind);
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

// The reason for a name that was read but could not be kept.
void tell_refused_name(const name_entry& name) {
  tell_reason(name.typed, name.result == name_read::zero_byte ? "name holds a zero byte"
                                                              : "name longer than 127 bytes");
}

// Standard output or error that is the named map itself, as a shell's `1<> room.map` makes
// it, gets no more text from here on: all of it would land in the map.
void keep_dialogue_out_of_map(const map_name& mapfile) {
  const standard_streams shared = standard_streams_named(mapfile.data());
  if (shared.output) {
    std::cout.setstate(std::ios::badbit);
  }
  if (shared.error) {
    std::cerr.setstate(std::ios::badbit);
  }
}

// Where the input ended before an answer, on standard error: at its end, or at a line that
// could not be taken whole.
void tell_input_ended_at(const line_input_buf& lines, std::string_view where) {
  switch (lines.refused_line()) {
    case line_read::too_long:
      tell_reason(
          (reason_text{} << "the line at the " << where << " does not fit in memory").view());
      break;
    case line_read::cut:
      tell_reason((reason_text{} << "the line at the " << where << " is "
                                 << std::uint64_t{terminal_line_limit()}
                                 << " bytes long, all that the terminal takes: its end may be lost")
                      .view());
      break;
    case line_read::read:
    case line_read::ended:
      tell_reason((reason_text{} << "the input ended at the " << where).view());
      break;
  }
}

int input_ended_at(const line_input_buf& lines, std::string_view where) {
  const int status = fail(input_ended_message, status_input_problem);
  tell_input_ended_at(lines, where);
  return status;
}

// Why an offset was not read, where this entry is the first to say so.
void tell_unread_offset(const line_input_buf& lines, std::string_view which,
                        const offset_entry& entry) {
  if (entry.result == offset_read::not_a_number) {
    tell_reason(which,
                (reason_text{} << "\"" << shown_text(entry.found) << "\" is not a number").view());
  } else if (entry.result != offset_read::stored) {
    tell_input_ended_at(lines, which);
  }
}

// The answers of a run that goes on to the map.
struct answers {
  map_name mapfile{};  // empty until a name is read
  name_entry name;
  std::int32_t x_trans;
  std::int32_t y_trans;
};

// Asks every question of the run. Returns the status of a run that ends here, or nothing
// where the answers are all there.
std::optional<int> ask_everything(line_input_buf& lines, const terminal_mode_scope& terminal,
                                  answers& given) {
  char temp_byte = 0;
  std::cout << disclaimer;
  if (!ask(lines, terminal, confirmation_question, temp_byte)) {
    return input_ended_at(lines, "confirmation question");
  }
  if (temp_byte == 'N') {
    return status_done;
  }

  write_prompt(lines, file_name_prompt, entry_kind::file_name);
  // A name that was not read leaves the name empty, and the open below fails on it.
  given.name = read_file_name(std::cin, given.mapfile, quoting_of_names());
  keep_dialogue_out_of_map(given.mapfile);
  end_entry(lines);

  if (!ask(lines, terminal, units_question, temp_byte)) {
    return input_ended_at(lines,
                          given.name.result == name_read::none ? "file name" : "units question");
  }
  write_prompt(lines, x_prompt, entry_kind::offset);
  const offset_entry x_entry = read_offset(std::cin, given.x_trans);
  end_entry(lines);
  if (temp_byte == 'Y') {
    given.x_trans = scale(given.x_trans);
  }
  write_prompt(lines, y_prompt, entry_kind::offset);
  const offset_entry y_entry = read_offset(std::cin, given.y_trans);
  end_entry(lines);
  if (temp_byte == 'Y') {
    given.y_trans = scale(given.y_trans);
  }
  if (!x_entry.read() || !y_entry.read()) {
    const int status = fail(missing_offset_message, status_input_problem);
    tell_unread_offset(lines, x_entry.read() ? "Y offset" : "X offset",
                       x_entry.read() ? y_entry : x_entry);
    return status;
  }
  return std::nullopt;
}

int run_dialogue(const map_file_ops& io, line_input_buf& lines,
                 std::span<unsigned char> pass_buffer) {
  answers given{{}, {name_read::none, {}}, 0, 0};
  {
    // The terminal is taken once. Where the entries are edited, it is raw from the first
    // question to the end of the last entry, so that every key typed meanwhile, even before
    // a prompt is drawn, is the program's; elsewhere it is left in its line mode, and each
    // key question switches it for its own key.
    const terminal_mode_scope terminal(lines.editing() ? input_mode::keys : input_mode::as_found);
    lines.read_keys_through(&terminal);
    const std::optional<int> status = ask_everything(lines, terminal, given);
    lines.read_keys_through(nullptr);
    if (status) {
      return *status;
    }
  }
  if (given.name.result == name_read::too_long || given.name.result == name_read::zero_byte) {
    const int status = fail(open_failed_message, status_open_failed);
    tell_refused_name(given.name);
    return status;
  }
  return transpose_named_map(given.mapfile, given.x_trans, given.y_trans, io, pass_buffer);
}

}  // namespace

int transpose_named_map(const map_name& mapfile, std::int32_t x_trans, std::int32_t y_trans,
                        const map_file_ops& io, std::span<unsigned char> pass_buffer) {
  open_map map(io);
  open_refusal refusal;
  const std::string_view name(mapfile.data());
  if (!open_named(map, mapfile, refusal)) {
    if (!refusal.shared.output) {
      std::cout << open_failed_message;
    }
    if (!refusal.named) {
      tell_reason(refusal.reason.view());
    } else if (!refusal.shared.error) {
      tell_reason(name, refusal.reason.view());
    }
    return status_open_failed;
  }
  // Once the map may be written, nothing but a failure stops the run before its report.
  hold_stop_requests();
  const transpose_result result =
      transpose_staged(map.file1, mapfile.data(), x_trans, y_trans, io, pass_buffer);
  const bool whole = result.status == transpose_status::done;
  // The name may have gone to another file during the pass or the close; the one that bears
  // it now was not changed, and no report may say that it was.
  const file_status named = whole ? close_and_look_again(map, mapfile) : file_ok;
  map.close();
  pass_is_over();
  if (named.fault == file_fault::replaced) {
    std::cout << write_failed_unchanged_message;
    tell_reason(name, "replaced during the run; the shift went into the file it replaced");
    return status_io_failed;
  }
  const char* message = nullptr;
  int status = status_io_failed;
  switch (result.status) {
    case transpose_status::damaged:
      message = damaged_map_message;
      status = status_damaged_map;
      break;
    case transpose_status::read_failed:
      message = result.written ? read_failed_partly_message : read_failed_unchanged_message;
      break;
    case transpose_status::write_failed:
      message = !result.written        ? write_failed_unchanged_message
                : result.shifted_whole ? write_failed_whole_message
                                       : write_failed_partly_message;
      break;
    case transpose_status::done:
      std::cout << "Transposed file with " << result.counts.numsectors << " sectors, "
                << result.counts.numwalls << " walls & " << result.counts.numsprites << " sprites";
      // The map is shifted and on the disk whatever became of its name.
      if (!named.ok()) {
        tell_reason(name, (reason_text{} << "transposed, but its name could not be looked at "
                                            "again: "
                                         << reason_of(named).view())
                              .view());
      }
      return status_done;
  }
  std::cout << message;
  tell_reason(name, reason_of(result).view());
  if (!result.undo_failure.cause.ok()) {
    tell_reason(name, undo_reason_of(result).view());
  }
  return status;
}

bool holds_window_open(const console_window& window) {
  return window.processes == 1 && window.input_is_console && window.output_is_console;
}

int run_program(const map_file_ops& io) {
  fill_closed_standard_descriptors();
  end_run_on_interrupt();
  if (stdout_is_terminal()) {
    std::cout << std::unitbuf;
  }
  std::streambuf* const console_buf = std::cin.rdbuf();
  int status = status_io_failed;
  try {
    // Everything the pass needs is here before the dialogue, so that a run short of memory
    // ends before the map is opened.
    std::vector<unsigned char> pass_buffer(pass_buffer_size);
    line_input_buf stdin_lines(terminal_edits_lines());
    std::cin.rdbuf(&stdin_lines);
    status = run_dialogue(io, stdin_lines, pass_buffer);
    std::cin.rdbuf(console_buf);
  } catch (const std::bad_alloc&) {
    std::cin.rdbuf(console_buf);
    tell_reason("out of memory");
  }
  if (holds_window_open(console_of_run())) {
    // Ctrl-Break or closing the window ends the run here rather than waiting.
    end_hold_of_stop_requests();
    std::cout << press_any_key << std::flush;
    const terminal_mode_scope keys(input_mode::keys);
    unsigned char key = 0;
    (void)read_input_byte(key);
  }
  return status;
}
