// Starts a Windows program with an exact command line, optionally on a
// console screen prepared beforehand, and afterwards writes out that screen,
// so that a test sees exactly what was shown and in which colours.
//
//   launch [--attribute HH] [--fill HH] [--dump FILE] [--text FILE]
//          [--hold PATH SHARE] PROGRAM
//
// The command tail comes from the environment variable LMT_COMMAND_TAIL and
// is passed untouched: the child's command line is PROGRAM followed directly
// by it. LMT_COMMAND_LINE, when set, is the whole command line instead (for
// a program name in quotes, say).
//   --attribute HH  clears the screen in attribute HH (hexadecimal) and makes
//                   it the current one
//   --fill HH       the character code the screen is cleared with (a blank
//                   by default); a cell still holding it was never written
//   --dump FILE     writes every row down to the cursor's, each run of cells
//                   in one attribute as "{HH}text", unwritten cells dropped,
//                   then "after {HH}": the console's attribute once the
//                   program has ended
//   --text FILE     writes the same rows as text, each but the cursor's row
//                   ended with CR LF: what the program wrote, as long as no
//                   line was longer than the screen is wide
//   --hold PATH SHARE  keeps PATH open for reading and writing while the
//                   program runs, sharing it as SHARE says: "none", "read"
//                   or "all"
// The exit code is the child's; 120 for a wrong call, 121 when the child or
// a held file cannot be had.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kUsageExit = 120;
constexpr int kFailureExit = 121;
constexpr int kStartAttempts = 3;
constexpr DWORD kRetryPause = 200; // milliseconds

struct Options {
  bool prepare = false;
  WORD attribute = 0x07;
  char fill = ' ';
  const char* dumpPath = nullptr;
  const char* textPath = nullptr;
  const char* holdPath = nullptr;
  DWORD holdShare = 0;
  const char* program = nullptr;
};

bool ShareOf(const std::string& name, DWORD& share) {
  if (name == "none") {
    share = 0;
  } else if (name == "read") {
    share = FILE_SHARE_READ;
  } else if (name == "all") {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else {
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--attribute" && hasValue) {
      options.prepare = true;
      options.attribute = static_cast<WORD>(std::strtoul(argv[++i], nullptr, 16));
    } else if (arg == "--fill" && hasValue) {
      options.prepare = true;
      options.fill = static_cast<char>(std::strtoul(argv[++i], nullptr, 16));
    } else if (arg == "--dump" && hasValue) {
      options.dumpPath = argv[++i];
    } else if (arg == "--text" && hasValue) {
      options.textPath = argv[++i];
    } else if (arg == "--hold" && i + 2 < argc) {
      options.holdPath = argv[++i];
      if (!ShareOf(argv[++i], options.holdShare)) {
        return false;
      }
    } else if (options.program == nullptr && arg.rfind("--", 0) != 0) {
      options.program = argv[i];
    } else {
      return false;
    }
  }
  return options.program != nullptr;
}

void PrepareScreen(HANDLE screen, const Options& options) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) {
    return;
  }
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  COORD origin = {0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterA(screen, options.fill, cells, origin, &done);
  FillConsoleOutputAttribute(screen, options.attribute, cells, origin, &done);
  SetConsoleTextAttribute(screen, options.attribute);
  SetConsoleCursorPosition(screen, origin);
}

struct Row {
  std::string chars;
  std::vector<WORD> attributes;
};

// The rows from the top down to the cursor's, without their unwritten cells
// at the end.
std::vector<Row> ReadScreen(HANDLE screen, char fill) {
  std::vector<Row> rows;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) {
    return rows;
  }
  DWORD width = static_cast<DWORD>(info.dwSize.X);
  for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
    Row row;
    row.chars.assign(width, fill);
    row.attributes.assign(width, 0);
    COORD at = {0, y};
    DWORD got = 0;
    ReadConsoleOutputCharacterA(screen, row.chars.data(), width, at, &got);
    ReadConsoleOutputAttribute(screen, row.attributes.data(), width, at, &got);
    size_t end =
        y == info.dwCursorPosition.Y ? static_cast<size_t>(info.dwCursorPosition.X) : width;
    while (end > 0 && row.chars[end - 1] == fill) {
      --end;
    }
    row.chars.resize(end);
    row.attributes.resize(end);
    rows.push_back(row);
  }
  return rows;
}

bool WriteFileText(const char* path, const std::string& text) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), out);
  return std::fclose(out) == 0;
}

std::string AttributeDump(HANDLE screen, const std::vector<Row>& rows) {
  std::string dump;
  for (const Row& row : rows) {
    for (size_t col = 0; col < row.chars.size(); ++col) {
      if (col == 0 || row.attributes[col] != row.attributes[col - 1]) {
        char mark[8];
        std::snprintf(mark, sizeof mark, "{%02X}", row.attributes[col] & 0xFF);
        dump += mark;
      }
      dump += row.chars[col];
    }
    dump += '\n';
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(screen, &info)) {
    char after[16];
    std::snprintf(after, sizeof after, "after {%02X}\n", info.wAttributes & 0xFF);
    dump += after;
  }
  return dump;
}

std::string TextDump(const std::vector<Row>& rows) {
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) {
    text += rows[i].chars;
    if (i + 1 < rows.size()) {
      text += "\r\n";
    }
  }
  return text;
}

// Ctrl-C on the console reaches every program on it; the launcher stays to
// read the screen back.
BOOL WINAPI OutlastBreak(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

HANDLE OpenScreen() {
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

int RunChild(const char* program) {
  const char* tail = std::getenv("LMT_COMMAND_TAIL");
  const char* whole = std::getenv("LMT_COMMAND_LINE");
  // A program name that holds a blank is quoted, as Windows itself reads
  // the name up to the first blank otherwise.
  std::string name = program;
  if (name.find_first_of(" \t") != std::string::npos) {
    name = "\"" + name + "\"";
  }
  std::string commandLine = whole != nullptr ? whole : name;
  if (whole == nullptr && tail != nullptr) {
    commandLine += tail;
  }
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  bool started = false;
  // Wine now and then refuses a start with an internal error while it is
  // busy; that is worth another try, anything else is not.
  for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
    started = CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process) != 0;
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) {
      break;
    }
    if (!started) {
      Sleep(kRetryPause);
    }
  }
  if (!started) {
    std::fprintf(stderr, "launch: cannot start %s (error %lu)\n", program,
                 static_cast<unsigned long>(GetLastError()));
    return kFailureExit;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kFailureExit;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: launch [--attribute HH] [--fill HH] [--dump FILE] [--text FILE] "
                         "[--hold PATH SHARE] PROGRAM\n");
    return kUsageExit;
  }
  SetConsoleCtrlHandler(OutlastBreak, TRUE);
  HANDLE screen = OpenScreen();
  if (options.prepare && screen != INVALID_HANDLE_VALUE) {
    PrepareScreen(screen, options);
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (options.holdPath != nullptr) {
    held = CreateFileA(options.holdPath, GENERIC_READ | GENERIC_WRITE, options.holdShare, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "launch: cannot hold %s (error %lu)\n", options.holdPath,
                   static_cast<unsigned long>(GetLastError()));
      return kFailureExit;
    }
  }
  int code = RunChild(options.program);
  if (held != INVALID_HANDLE_VALUE) {
    CloseHandle(held);
  }
  if (screen != INVALID_HANDLE_VALUE) {
    std::vector<Row> rows = ReadScreen(screen, options.fill);
    if (options.dumpPath != nullptr &&
        !WriteFileText(options.dumpPath, AttributeDump(screen, rows))) {
      return kFailureExit;
    }
    if (options.textPath != nullptr && !WriteFileText(options.textPath, TextDump(rows))) {
      return kFailureExit;
    }
  }
  return code;
}
