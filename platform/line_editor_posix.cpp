// Line entries edited at a terminal on POSIX, through libedit.
#include <dirent.h>
#include <histedit.h>
#include <sys/stat.h>
#include <termcap.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "platform/line_editor.h"
#include "console/entry_text.h"
#include "platform/standard_input.h"
#include "platform/terminal.h"
#include "platform/terminal_guard.h"

struct line_editor {
  EditLine* el = nullptr;
  std::string prompt;
  entry_kind kind = entry_kind::offset;
  std::string undecoded;  // bytes read that do not make a character yet
  std::wstring decoded;   // characters read and not yet taken by the editor
  // The line and cursor that the last Tab left, so that a second Tab in a row lists names.
  std::optional<std::pair<std::wstring, std::size_t>> last_tab;
  bool mode_kept = false;    // the line's mode is known, to be taken again after a stop
  bool unavailable = false;  // libedit could not start: lines are read as the terminal gives them
};

namespace {

// A byte that the locale cannot decode passes through the editor as one of these, which are
// no character (lone low surrogates), so that every name comes out exactly as typed.
constexpr wchar_t stand_in_base = 0xDC00;

// Keys that no terminal sends, bound to the editor's redisplay, which has no call of its own.
constexpr std::string_view redisplay_keys = "\033[maptranspose-redisplay~";

// More names than this are listed only when the operator asks for them, as shells do.
constexpr std::size_t names_listed_unasked = 100;

constexpr wchar_t escape = 0x1B;

// The escape sequences that the editor acts on; any other that a key sends is dropped whole,
// rather than left to put its last characters into the line. The cursor keys as xterm, the
// Linux console, tmux and screen send them, in both of their modes.
constexpr std::wstring_view bound_sequences[] = {
    L"\033[A",  L"\033[B",  L"\033[C",  L"\033[D",  L"\033OA",  L"\033OB",
    L"\033OC",  L"\033OD",  L"\033[H",  L"\033[F",  L"\033OH",  L"\033OF",
    L"\033[1~", L"\033[4~", L"\033[7~", L"\033[8~", L"\033[3~",
};

bool is_stand_in(wchar_t c) {
  return c >= stand_in_base && c <= stand_in_base + UCHAR_MAX;
}

// Moves the characters that `bytes` decodes to into `chars`. An unfinished character stays
// in `bytes` unless `complete`, when it becomes stand-ins like any byte that cannot decode.
void decode(std::string& bytes, std::wstring& chars, bool complete) {
  while (!bytes.empty()) {
    std::mbstate_t state{};
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, bytes.data(), bytes.size(), &state);
    const bool unfinished = n == static_cast<std::size_t>(-2);
    if (unfinished && !complete) {
      return;
    }
    if (unfinished || n == static_cast<std::size_t>(-1) || is_stand_in(c)) {
      chars.push_back(static_cast<wchar_t>(stand_in_base + static_cast<unsigned char>(bytes[0])));
      bytes.erase(0, 1);
      continue;
    }
    chars.push_back(c);
    bytes.erase(0, n == 0 ? 1 : n);  // 0 is the zero byte's length
  }
}

std::wstring decoded(std::string_view text) {
  std::string bytes(text);
  std::wstring chars;
  decode(bytes, chars, true);
  return chars;
}

std::string encode(const wchar_t* chars, std::size_t count) {
  std::string bytes;
  char buffer[MB_LEN_MAX];
  for (std::size_t i = 0; i < count; ++i) {
    if (is_stand_in(chars[i])) {
      bytes.push_back(static_cast<char>(chars[i] - stand_in_base));
      continue;
    }
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(buffer, chars[i], &state);
    if (n != static_cast<std::size_t>(-1)) {
      bytes.append(buffer, n);
    }
  }
  return bytes;
}

// How many characters at the front of `chars` make one key: the whole of an escape
// sequence, which is ESC [ with parameter and intermediate characters up to its final one,
// ESC [ [ and one more (the Linux console's F1 to F5), or ESC O and one more; 0 while such a
// sequence is still coming.
std::size_t key_length(std::wstring_view chars) {
  if (chars.size() < 2 || chars[0] != escape || (chars[1] != L'[' && chars[1] != L'O')) {
    return chars.empty() || (chars[0] == escape && chars.size() < 2) ? 0 : 1;
  }
  if (chars[1] == L'O' || (chars.size() > 2 && chars[2] == L'[')) {
    const std::size_t length = chars[1] == L'O' ? 3 : 4;
    return chars.size() >= length ? length : 0;
  }
  for (std::size_t i = 2; i < chars.size(); ++i) {
    if (chars[i] >= 0x40 && chars[i] <= 0x7E) {
      return i + 1;  // the final character
    }
    if (chars[i] < 0x20 || chars[i] > 0x3F) {
      return i;  // not a sequence's character: what came before it is dropped
    }
  }
  return 0;
}

bool is_bound(std::wstring_view key) {
  return key.size() == 1 || std::find(std::begin(bound_sequences), std::end(bound_sequences),
                                      key) != std::end(bound_sequences);
}

line_editor& editor_of(EditLine* el) {
  void* editor = nullptr;
  el_get(el, EL_CLIENTDATA, &editor);
  return *static_cast<line_editor*>(editor);
}

char* prompt_of(EditLine* el) {
  return editor_of(el).prompt.data();
}

int columns_of(EditLine* el) {
  int columns = 80;
  el_get(el, EL_GETTC, "co", &columns);
  return columns;
}

// The prompt's and the line's characters together, one column each as near enough.
int row_width(EditLine* el) {
  const LineInfoW* line = el_wline(el);
  return static_cast<int>(editor_of(el).prompt.size()) +
         static_cast<int>(line->lastchar - line->buffer);
}

// Whether the front of the characters read is a whole key: an escape sequence that the
// editor does not act on is dropped whole here. With `ended`, whatever is left is taken.
bool key_at_front(std::wstring& chars, bool ended) {
  const std::wstring redisplay = decoded(redisplay_keys);
  for (;;) {
    if (chars.starts_with(redisplay)) {
      return true;
    }
    const std::size_t length =
        ended && !chars.empty() ? std::max<std::size_t>(key_length(chars), 1) : key_length(chars);
    if (length == 0) {
      return false;
    }
    if (is_bound({chars.data(), length})) {
      return true;
    }
    chars.erase(0, length);
  }
}

// The editor's reads: a byte at a time, so that nothing past the line is taken, decoded
// here so that no byte is lost.
int read_char(EditLine* el, wchar_t* c) {
  line_editor& editor = editor_of(el);
  if (!editor.mode_kept) {
    // libedit has set its mode by its first read: that is the mode to take after a stop,
    // even one that comes before the first key.
    keep_terminal_mode();
    editor.mode_kept = true;
  }
  while (!key_at_front(editor.decoded, false)) {
    const terminal_news news = wait_for_input();
    if (news == terminal_news::resized) {
      // The editor clears the rows its line takes and draws it again for the new width when
      // it reads the keys of its redisplay. A line on one row is drawn at once. One over
      // several rows waits for the next key, since the terminal may have rewrapped it and
      // the editor would clear the wrong rows.
      const int columns_before = columns_of(el);
      el_resize(el);
      if (row_width(el) < std::min(columns_before, columns_of(el))) {
        editor.decoded += decoded(redisplay_keys);
      } else {
        el_wpush(el, decoded(redisplay_keys).c_str());
      }
      continue;
    }
    if (news == terminal_news::resumed) {
      // The whole line again, from the start of the line the cursor is on: a fresh one where
      // the shell wrote something meanwhile, or the same one, overwritten alike.
      el_resize(el);
      (void)std::fputs("\r", stdout);
      el_set(el, EL_REFRESH);
      continue;
    }
    unsigned char byte = 0;
    const input_read read = read_input_byte_once(byte);
    if (read == input_read::interrupted) {
      continue;  // back to the wait, which has the news of a stop or a resize
    }
    if (read == input_read::byte) {
      editor.undecoded.push_back(static_cast<char>(byte));
      decode(editor.undecoded, editor.decoded, false);
      continue;
    }
    decode(editor.undecoded, editor.decoded, true);
    if (!key_at_front(editor.decoded, true)) {
      return 0;
    }
    break;
  }
  *c = editor.decoded.front();
  editor.decoded.erase(0, 1);
  return 1;
}

bool is_map_name(const std::string& name) {
  const std::size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'm' &&
         (name[n - 2] | 0x20) == 'a' && (name[n - 1] | 0x20) == 'p';
}

struct name_choice {
  std::string name;
  bool directory;
};

// The entries of `dir` that `part` starts: directories and .map files, or, where there are
// none, any other files. A name with a blank could not be entered as one word.
std::vector<name_choice> choices(const std::string& dir, const std::string& part) {
  DIR* const listing = opendir(dir.c_str());
  if (listing == nullptr) {
    return {};
  }
  std::vector<name_choice> maps;
  std::vector<name_choice> others;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat info {};
    if (name == "." || name == ".." || !name.starts_with(part) ||
        (name[0] == '.' && !part.starts_with('.')) ||
        std::any_of(name.begin(), name.end(), [](char c) { return is_blank(c); }) ||
        fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) {
      continue;
    }
    const bool directory = S_ISDIR(info.st_mode);
    (directory || is_map_name(name) ? maps : others).push_back({name, directory});
  }
  closedir(listing);
  std::vector<name_choice>& chosen = maps.empty() ? others : maps;
  std::sort(chosen.begin(), chosen.end(),
            [](const name_choice& a, const name_choice& b) { return a.name < b.name; });
  return chosen;
}

// The name as the completion puts it into the line: a directory with its slash.
std::string completed_form(const name_choice& choice) {
  return choice.directory ? choice.name + "/" : choice.name;
}

// The name as it is listed: its controls escaped, so that no name can drive the terminal.
std::string listed_form(const name_choice& choice) {
  return shown_text(completed_form(choice));
}

// Whether the operator, asked, wants all `count` names listed.
bool wants_all(EditLine* el, std::size_t count) {
  (void)std::printf("\nDisplay all %zu possibilities? (y or n)", count);
  (void)std::fflush(stdout);
  wchar_t answer = 0;
  while (el_wgetc(el, &answer) == 1) {
    if (answer == L'y' || answer == L'Y' || answer == L' ') {
      return true;
    }
    if (answer == L'n' || answer == L'N' || answer == 0x7F || answer == L'\b' || answer == 0x03) {
      break;
    }
  }
  (void)std::fputs("\n", stdout);
  return false;
}

// Lists the names in columns across the terminal, below the line.
void list_choices(EditLine* el, const std::vector<name_choice>& names) {
  if (names.size() > names_listed_unasked && !wants_all(el, names.size())) {
    return;
  }
  const int columns = columns_of(el);
  std::size_t width = 0;
  for (const name_choice& choice : names) {
    width = std::max(width, listed_form(choice).size() + 2);
  }
  const std::size_t per_row = std::max<std::size_t>(1, static_cast<std::size_t>(columns) / width);
  std::string text = "\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = listed_form(names[i]);
    const bool row_ends = (i + 1) % per_row == 0 || i + 1 == names.size();
    text += row_ends ? name + "\n" : name + std::string(width - name.size(), ' ');
  }
  (void)std::fputs(text.c_str(), stdout);
}

// Tab in the file name entry: completes the word before the cursor against the file system,
// from the directory the word names or the current one, as a shell does.
unsigned char complete_name(EditLine* el, int /*key*/) {
  line_editor& editor = editor_of(el);
  if (editor.kind != entry_kind::file_name) {
    return CC_NORM;
  }
  const LineInfoW* line = el_wline(el);
  const wchar_t* start = line->cursor;
  while (start > line->buffer && !is_blank(start[-1])) {
    --start;
  }
  const std::string word = encode(start, static_cast<std::size_t>(line->cursor - start));
  const std::size_t slash = word.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : word.substr(0, slash + 1);
  const std::string part = word.substr(dir.size());
  const std::vector<name_choice> names = choices(dir.empty() ? "." : dir, part);
  if (names.empty()) {
    return CC_ERROR;
  }
  // One name is completed whole, a directory with its slash and a file with the blank that
  // ends the word; several, as far as they agree.
  std::string completed = completed_form(names[0]) + (names[0].directory ? "" : " ");
  if (names.size() > 1) {
    completed = names[0].name;
    for (const name_choice& choice : names) {
      const auto differ =
          std::mismatch(completed.begin(), completed.end(), choice.name.begin(), choice.name.end());
      completed.erase(differ.first, completed.end());
    }
  }
  const auto state_of = [](const LineInfoW* now) {
    return std::make_pair(std::wstring(now->buffer, now->lastchar),
                          static_cast<std::size_t>(now->cursor - now->buffer));
  };
  if (completed.size() > part.size()) {
    el_winsertstr(el, decoded(completed.substr(part.size())).c_str());
    editor.last_tab = state_of(el_wline(el));
    return CC_REFRESH;
  }
  // A second Tab in a row, with nothing typed between, lists the names; a first never does.
  if (editor.last_tab == state_of(line)) {
    editor.last_tab.reset();
    list_choices(el, names);
    return CC_REDISPLAY;
  }
  editor.last_tab = state_of(line);
  return CC_ERROR;
}

// Ctrl-D: on an empty line the end of the input, as at the end of a pipe, without the ^D that
// the editor's own binding draws; elsewhere it deletes the character under the cursor.
unsigned char end_or_delete(EditLine* el, int /*key*/) {
  const LineInfoW* line = el_wline(el);
  if (line->buffer == line->lastchar) {
    return CC_EOF;
  }
  if (line->cursor == line->lastchar) {
    return CC_ERROR;
  }
  el_cursor(el, 1);
  el_wdeletestr(el, 1);
  return CC_REFRESH;
}

// libedit binds the keys that TERM's description names, but terminals and multiplexers send
// Home, End and Delete in several forms whatever TERM says. The last binding is the
// redisplay's, for a resize.
bool bind_keys_of_other_terminals(EditLine* el) {
  struct key_binding {
    const char* keys;
    const char* command;
  };
  const key_binding bindings[] = {
      {"\033[1~", "ed-move-to-beg"},      {"\033[7~", "ed-move-to-beg"},
      {"\033[H", "ed-move-to-beg"},       {"\033OH", "ed-move-to-beg"},
      {"\033[4~", "ed-move-to-end"},      {"\033[8~", "ed-move-to-end"},
      {"\033[F", "ed-move-to-end"},       {"\033OF", "ed-move-to-end"},
      {"\033[3~", "ed-delete-next-char"}, {redisplay_keys.data(), "ed-redisplay"},
  };
  return std::all_of(std::begin(bindings), std::end(bindings), [el](const key_binding& b) {
    return el_set(el, EL_BIND, b.keys, b.command, nullptr) == 0;
  });
}

// Starts libedit for `editor`. el_init puts the terminal in a mode of its own, which may
// differ from the one found, so the found settings go back at once.
bool set_up(line_editor& editor) {
  // The editor shows and measures characters as the locale says, as the shell does; what an
  // entry means never depends on it, since the bytes pass through unchanged.
  (void)std::setlocale(LC_CTYPE, "");
  {
    // Whatever mode el_init leaves, the scope's end puts back what it found.
    const terminal_mode_scope as_found(input_mode::editor);
    editor.el = el_init("maptranspose", stdin, stdout, stderr);
  }
  EditLine* const el = editor.el;
  // No EL_SIGNAL: its handler sends each signal on to the whole process group, and the
  // terminal's guard in signals_posix.cpp does the rest.
  return el != nullptr && el_set(el, EL_CLIENTDATA, &editor) == 0 &&
         el_set(el, EL_EDITOR, "emacs") == 0 && el_set(el, EL_PROMPT, prompt_of) == 0 &&
         el_set(el, EL_GETCFN, read_char) == 0 &&
         // The wide call: the narrow one copies the name and help and never frees the copies.
         el_wset(el, EL_ADDFN, L"complete-name", L"Complete a directory or .map file name",
                 complete_name) == 0 &&
         el_set(el, EL_BIND, "^I", "complete-name", nullptr) == 0 &&
         el_wset(el, EL_ADDFN, L"end-or-delete", L"End the input on an empty line, else delete",
                 end_or_delete) == 0 &&
         el_set(el, EL_BIND, "^D", "end-or-delete", nullptr) == 0 &&
         bind_keys_of_other_terminals(el);
}

}  // namespace

void line_editor_end::operator()(line_editor* editor) const {
  if (editor->el != nullptr) {
    // el_end would put back the settings it found with TCSAFLUSH, throwing away what the
    // operator has typed ahead. They are back already, so it is told to leave them alone.
    el_set(editor->el, EL_EDITMODE, 0);
    el_end(editor->el);
  }
  delete editor;
}

line_editor_handle start_line_editor() {
  const char* const term = std::getenv("TERM");
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1 || term == nullptr || *term == '\0' ||
      std::string_view(term) == "dumb" || tgetent(nullptr, term) != 1) {
    return nullptr;
  }
  // libedit itself starts with the first line: el_init sets the terminal, which would stop a
  // run in the background before it has written anything.
  return line_editor_handle(new line_editor);
}

edited_line read_edited_line(line_editor& editor, std::string_view prompt, entry_kind kind,
                             std::string& line) {
  if (editor.el == nullptr && !editor.unavailable) {
    editor.unavailable = !set_up(editor);
  }
  if (editor.unavailable) {
    return edited_line::unavailable;
  }
  editor.prompt.assign(prompt);
  editor.kind = kind;
  editor.last_tab.reset();
  editor.mode_kept = false;
  int count = 0;
  const wchar_t* chars = nullptr;
  {
    const terminal_mode_scope editing(input_mode::editor);
    chars = el_wgets(editor.el, &count);
  }
  if (chars == nullptr || count <= 0) {
    return edited_line::ended;
  }
  line = encode(chars, static_cast<std::size_t>(count));
  return edited_line::read;
}
