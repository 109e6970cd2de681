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
#include <vector>

#include "platform/line_editor.h"
#include "platform/standard_input.h"
#include "platform/terminal.h"
#include "platform/terminal_guard.h"

struct line_editor {
  EditLine* el = nullptr;
  std::string prompt;
  entry_kind kind = entry_kind::offset;
  std::string undecoded;  // bytes read that do not make a character yet
  std::wstring decoded;   // characters read and not yet taken by the editor
  // The line and cursor that the last Tab left, so that a second Tab lists the names.
  std::wstring tab_line;
  std::size_t tab_cursor = 0;
  bool unavailable = false;  // libedit could not start: lines are read as the terminal gives them
};

namespace {

// A byte that the locale cannot decode passes through the editor as one of these, which are
// no character (lone low surrogates), so that every name comes out exactly as typed.
constexpr wchar_t stand_in_base = 0xDC00;

// Keys that no terminal sends, bound to the editor's redisplay, which has no call of its own.
constexpr std::string_view redisplay_keys = "\033[maptranspose-redisplay~";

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

// The editor's reads: a byte at a time, so that nothing past the line is taken, decoded
// here so that no byte is lost.
int read_char(EditLine* el, wchar_t* c) {
  line_editor& editor = editor_of(el);
  while (editor.decoded.empty()) {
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
    keep_terminal_mode();
    unsigned char byte = 0;
    if (read_input_byte(byte)) {
      editor.undecoded.push_back(static_cast<char>(byte));
      decode(editor.undecoded, editor.decoded, false);
      continue;
    }
    decode(editor.undecoded, editor.decoded, true);
    if (editor.decoded.empty()) {
      return 0;
    }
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

std::string shown(const name_choice& choice) {
  return choice.directory ? choice.name + "/" : choice.name;
}

// Lists the names in columns across the terminal, below the line.
void list_choices(EditLine* el, const std::vector<name_choice>& names) {
  const int columns = columns_of(el);
  std::size_t width = 0;
  for (const name_choice& choice : names) {
    width = std::max(width, shown(choice).size() + 2);
  }
  const std::size_t per_row = std::max<std::size_t>(1, static_cast<std::size_t>(columns) / width);
  std::string text = "\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = shown(names[i]);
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
  std::string completed = shown(names[0]) + (names[0].directory ? "" : " ");
  if (names.size() > 1) {
    completed = names[0].name;
    for (const name_choice& choice : names) {
      const auto differ =
          std::mismatch(completed.begin(), completed.end(), choice.name.begin(), choice.name.end());
      completed.erase(differ.first, completed.end());
    }
  }
  const std::wstring now(line->buffer, line->lastchar);
  const auto cursor = static_cast<std::size_t>(line->cursor - line->buffer);
  if (completed.size() > part.size()) {
    el_winsertstr(el, decoded(completed.substr(part.size())).c_str());
    const LineInfoW* after = el_wline(el);
    editor.tab_line.assign(after->buffer, after->lastchar);
    editor.tab_cursor = static_cast<std::size_t>(after->cursor - after->buffer);
    return CC_REFRESH;
  }
  if (editor.tab_line == now && editor.tab_cursor == cursor) {
    list_choices(el, names);
    return CC_REDISPLAY;
  }
  editor.tab_line = now;
  editor.tab_cursor = cursor;
  return CC_ERROR;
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
  editor.tab_line.clear();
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
