// The Windows console: modes for the answers, the screen buffer for the
// width, a control handler for Ctrl-C, WriteConsoleW for text and the wide
// command line for the arguments.
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/wipe.h"
#include "platform/strings.h"
#include "shell/console/terminal.h"

namespace {

// Set by the control handler, which the system runs on a thread of its own.
volatile LONG InterruptSeen = 0;

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The first one is taken; the second goes on to the system's handler,
  // which ends the process.
  return InterlockedExchange(&InterruptSeen, 1) == 0 ? TRUE : FALSE;
}

// The console handle behind a C runtime descriptor; null when it is a file,
// a pipe or nothing.
HANDLE ConsoleOf(int descriptor) {
  intptr_t handle = _get_osfhandle(descriptor);
  DWORD mode;
  if (handle == -1 || !GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode)) return nullptr;
  return reinterpret_cast<HANDLE>(handle);
}

// A read that Ctrl-C ended returns before the handler's thread has set the
// flag: give that thread a moment.
void AwaitInterrupt() {
  for (int i = 0; i < 25 && InterruptSeen == 0; i++) Sleep(10);
}

// Input that is no console (a pipe, a file): bytes up to the line feed, as
// on POSIX. Through the C runtime's descriptor 0, so that a descriptor put
// there in place of the standard input is read.
bool ReadAnswerBytes(char* buffer, size_t size) {
  size_t length = 0;
  bool ok = false;
  for (;;) {
    char c;
    if (_read(0, &c, 1) != 1 || InterruptSeen != 0) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    if (length + 1 < size) buffer[length++] = c;
  }
  if (length > 0 && buffer[length - 1] == '\r') length--;
  buffer[length] = 0;
  return ok;
}

}  // namespace

bool InputIsTerminal() { return ConsoleOf(0) != nullptr; }

bool ErrorIsTerminal() { return ConsoleOf(2) != nullptr; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = ConsoleOf(2);
  if (console != nullptr && GetConsoleScreenBufferInfo(console, &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

bool ReadAnswer(char* buffer, size_t size, bool echo) {
  if (size == 0) return false;
  HANDLE input = ConsoleOf(0);
  if (input == nullptr) return ReadAnswerBytes(buffer, size);
  // Line input with Ctrl-C processed (it reaches the handler); the typed
  // characters shown or not.
  DWORD saved = 0;
  GetConsoleMode(input, &saved);
  DWORD mode = saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  mode = echo ? (mode | ENABLE_ECHO_INPUT) : (mode & ~DWORD(ENABLE_ECHO_INPUT));
  bool restore = SetConsoleMode(input, mode) != 0;

  WCHAR line[NAME_BUFFER_SIZE];
  WCHAR chunk[64];
  size_t length = 0;
  bool ok = false;
  while (!ok) {
    DWORD got = 0;
    if (!ReadConsoleW(input, chunk, DWORD(sizeof(chunk) / sizeof(chunk[0])), &got, nullptr) ||
        got == 0) {
      AwaitInterrupt();
      break;
    }
    if (InterruptSeen != 0) break;
    for (DWORD i = 0; i < got && !ok; i++) {
      if (chunk[i] == L'\n')
        ok = true;
      else if (length + 1 < NAME_BUFFER_SIZE)
        line[length++] = chunk[i];
    }
  }
  if (length > 0 && line[length - 1] == L'\r') length--;
  line[length] = 0;
  // Ctrl-Z at the start of a line is the console's end of input.
  if (line[0] == 0x1A) ok = false;
  if (ok)
    WideToUtf8(reinterpret_cast<const WideChar*>(line), buffer, size);
  else
    buffer[0] = 0;
  SecureWipe(line, sizeof(line));
  SecureWipe(chunk, sizeof(chunk));
  if (restore) SetConsoleMode(input, saved);
  // The line end typed without echo was not shown either.
  if (!echo) WriteText(stderr, "\n", 1);
  return ok;
}

void CatchInterrupt() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool Interrupted() { return InterruptSeen != 0; }

void WriteText(FILE* stream, const char* utf8, size_t length) {
  HANDLE console = ConsoleOf(_fileno(stream));
  if (console == nullptr) {
    fwrite(utf8, 1, length, stream);
    return;
  }
  // What the stream holds goes first; then pieces that end between
  // characters, converted to UTF-16.
  fflush(stream);
  constexpr size_t PIECE = 512;
  WCHAR wide[PIECE];
  size_t at = 0;
  while (at < length) {
    size_t n = length - at < PIECE ? length - at : PIECE;
    if (at + n < length)
      while (n > 1 && (static_cast<uint8_t>(utf8[at + n]) & 0xC0) == 0x80) n--;
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8 + at, int(n), wide, int(PIECE));
    DWORD written;
    if (units > 0) WriteConsoleW(console, wide, DWORD(units), &written, nullptr);
    at += n;
  }
}

void Utf8Arguments(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  char** utf8 = static_cast<char**>(calloc(size_t(count) + 1, sizeof(char*)));
  bool ok = utf8 != nullptr;
  for (int i = 0; ok && i < count; i++) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    utf8[i] = bytes > 0 ? static_cast<char*>(malloc(size_t(bytes))) : nullptr;
    ok = utf8[i] != nullptr &&
         WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8[i], bytes, nullptr, nullptr) == bytes;
  }
  LocalFree(wide);
  // Without memory the arguments stay as the C runtime made them.
  if (!ok) return;
  *argc = count;
  *argv = utf8;
}
