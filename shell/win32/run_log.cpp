// The run's log (-l): the info pane's lines and the summary, in UTF-8, for
// runs that nobody watches. Each line is written at once: a fatal end stops
// the process without running anything after it.
#include <windows.h>

#include <cstring>

#include "platform/strings.h"
#include "shell/win32/win_shell.h"

namespace {

// A line of the log is at most a formatted message (FORMAT_BUFFER_SIZE
// bytes) and a name; three UTF-8 bytes per UTF-16 unit of the ANSI text.
constexpr int LOG_UNITS = 2 * FORMAT_BUFFER_SIZE;

void WriteUtf8(HANDLE log, const wchar_t* text, int units) {
  if (units <= 0) return;
  char out[3 * LOG_UNITS];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, units, out, sizeof(out), nullptr, nullptr);
  DWORD written;
  if (length > 0) WriteFile(log, out, DWORD(length), &written, nullptr);
}

// length bytes of ANSI text; a line break inside (the boxes' texts have
// them) becomes a space, so that a message stays one line of the log.
void WriteAnsi(HANDLE log, const char* text, size_t length) {
  char line[LOG_UNITS];
  if (length > sizeof(line)) length = sizeof(line);
  for (size_t i = 0; i < length; i++) line[i] = text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  wchar_t wide[LOG_UNITS];
  WriteUtf8(log, wide, MultiByteToWideChar(CP_ACP, 0, line, int(length), wide, LOG_UNITS));
}

void EndLine(HANDLE log) {
  DWORD written;
  WriteFile(log, "\r\n", 2, &written, nullptr);
}

}  // namespace

bool OpenRunLog(const char* name) {
  Win32Shell& shell = ModuleShell();
  shell.Log = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  return shell.Log != INVALID_HANDLE_VALUE;
}

void CloseRunLog() {
  Win32Shell& shell = ModuleShell();
  if (shell.Log != INVALID_HANDLE_VALUE) CloseHandle(shell.Log);
  shell.Log = INVALID_HANDLE_VALUE;
}

void RunLogLine(const char* text) {
  HANDLE log = ModuleShell().Log;
  if (log == INVALID_HANDLE_VALUE) return;
  WriteAnsi(log, text, strlen(text));
  EndLine(log);
}

void RunLogEntryLine(const char* text, const char* name, const char16_t* wideName) {
  HANDLE log = ModuleShell().Log;
  if (log == INVALID_HANDLE_VALUE) return;
  // The entry's wide name keeps what the ANSI code page cannot: it takes
  // the ANSI name's place in the line.
  const char* at = wideName != nullptr && name[0] != 0 ? strstr(text, name) : nullptr;
  if (at == nullptr) return RunLogLine(text);
  WriteAnsi(log, text, size_t(at - text));
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(wideName);
  WriteUtf8(log, wide, int(lstrlenW(wide)));
  const char* rest = at + strlen(name);
  WriteAnsi(log, rest, strlen(rest));
  EndLine(log);
}

void RunLogFormat(const char* format, const char* argument) {
  char line[FORMAT_BUFFER_SIZE];
  FormatString(line, format, argument);
  RunLogLine(line);
}
