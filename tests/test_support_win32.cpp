// The test helpers on Windows: a fresh temporary folder, and CreateProcess with pipes.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/test_support.h"

std::string make_temp_dir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path dir =
        base / ("maptranspose-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount()) + "-" + std::to_string(attempt));
    if (CreateDirectoryW(dir.c_str(), nullptr) != 0) {
      return dir.string();
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      std::abort();
    }
  }
}

namespace {

struct pipe_ends {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// The end that the tool gets is inherited; the test's own end is not.
pipe_ends make_pipe(bool tool_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe_ends ends;
  if (CreatePipe(&ends.read, &ends.write, &inherit, 1 << 20) == 0 ||
      SetHandleInformation(tool_reads ? ends.write : ends.read, HANDLE_FLAG_INHERIT, 0) == 0) {
    std::abort();
  }
  return ends;
}

std::string read_all(HANDLE from) {
  std::string text;
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(from, chunk, sizeof chunk, &n, nullptr) != 0 && n > 0) {
    text.append(chunk, n);
  }
  CloseHandle(from);
  return text;
}

}  // namespace

std::string console_text(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') {
      crlf += '\r';
    }
    crlf += c;
  }
  return crlf;
}

run_result run_tool(const std::string& input, const std::string& dir, run_setup setup) {
  if (setup.max_file_size > 0 || setup.stdout_closed) {
    std::abort();  // POSIX set-ups only
  }
  const pipe_ends in = make_pipe(true);
  const pipe_ends out = make_pipe(false);
  const pipe_ends err = make_pipe(false);
  // The input goes in as the tool takes it, however long it is; what the tool leaves unread
  // when it ends is dropped with the pipe.
  std::thread writer([&input, to_tool = in.write] {
    DWORD written = 0;
    if (!input.empty()) {
      (void)WriteFile(to_tool, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    CloseHandle(to_tool);
  });

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  std::string command = "\"" MAPTRANSPOSE_BIN "\"";
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                     &startup, &process) == 0) {
    std::abort();
  }
  for (const HANDLE tools_end : {in.read, out.write, err.write}) {
    CloseHandle(tools_end);
  }
  // The tool's output is far smaller than the pipes, so it never waits on them.
  WaitForSingleObject(process.hProcess, INFINITE);
  writer.join();
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return {static_cast<int>(status), read_all(out.read), read_all(err.read)};
}
