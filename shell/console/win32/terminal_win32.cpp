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

// Set by the control handler, which the system runs on a thread of its own;
// the event wakes a question waiting for its answer.
volatile LONG InterruptSeen = 0;
HANDLE InterruptEvent = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The first one is taken; the second goes on to the system's handler,
  // which ends the process.
  if (InterlockedExchange(&InterruptSeen, 1) != 0) return FALSE;
  if (InterruptEvent != nullptr) SetEvent(InterruptEvent);
  return TRUE;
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

// One line read from the console on a thread of its own, so that Ctrl-C
// can end the wait even where the console's read does not return for it.
// The question and the thread each hold a reference; the last one out
// wipes and frees the line (a question that gave up on its thread leaves it
// to the thread).
struct ConsoleLine {
  HANDLE Input;
  volatile LONG References;
  WCHAR Text[NAME_BUFFER_SIZE];
  size_t Length;
  bool Ok;

  void Release() {
    if (InterlockedDecrement(&References) != 0) return;
    SecureWipe(Text, sizeof(Text));
    free(this);
  }
};

DWORD WINAPI ReadConsoleLine(void* parameter) {
  ConsoleLine* line = static_cast<ConsoleLine*>(parameter);
  WCHAR chunk[64];
  while (!line->Ok) {
    DWORD got = 0;
    if (!ReadConsoleW(line->Input, chunk, DWORD(sizeof(chunk) / sizeof(chunk[0])), &got,
                      nullptr) ||
        got == 0)
      break;
    for (DWORD i = 0; i < got && !line->Ok; i++) {
      if (chunk[i] == L'\n')
        line->Ok = true;
      else if (line->Length + 1 < NAME_BUFFER_SIZE)
        line->Text[line->Length++] = chunk[i];
    }
  }
  SecureWipe(chunk, sizeof(chunk));
  line->Release();
  return 0;
}

// Reads a line from the console into buffer as UTF-8; false at the end of
// the input or on Ctrl-C.
bool ReadConsoleAnswer(HANDLE input, char* buffer, size_t size) {
  buffer[0] = 0;
  ConsoleLine* line = static_cast<ConsoleLine*>(calloc(1, sizeof(ConsoleLine)));
  if (line == nullptr) return false;
  line->Input = input;
  line->References = 2;
  HANDLE thread = CreateThread(nullptr, 0, ReadConsoleLine, line, 0, nullptr);
  if (thread == nullptr) {
    free(line);
    return false;
  }
  HANDLE waits[2] = {thread, InterruptEvent};
  DWORD woke = WaitForMultipleObjects(InterruptEvent != nullptr ? 2 : 1, waits, FALSE, INFINITE);
  bool ok = false;
  if (woke == WAIT_OBJECT_0) {
    size_t length = line->Length;
    if (length > 0 && line->Text[length - 1] == L'\r') length--;
    line->Text[length] = 0;
    // Ctrl-Z at the start of a line is the console's end of input.
    ok = line->Ok && line->Text[0] != 0x1A;
    if (!ok) AwaitInterrupt();
    ok = ok && InterruptSeen == 0;
    if (ok) WideToUtf8(reinterpret_cast<const WideChar*>(line->Text), buffer, size);
  } else {
    // Interrupted while the thread waits in the console's read: that read
    // is cancelled where the system can; else the thread stays blocked
    // until the process ends (no question is asked after a Ctrl-C).
    CancelSynchronousIo(thread);
  }
  CloseHandle(thread);
  line->Release();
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
  bool ok = ReadConsoleAnswer(input, buffer, size);
  if (restore) SetConsoleMode(input, saved);
  // The line end typed without echo was not shown either.
  if (!echo) WriteText(stderr, "\n", 1);
  return ok;
}

void CatchInterrupt() {
  // Once: a handler added twice would be asked twice.
  if (InterruptEvent != nullptr) return;
  InterruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() { return InterruptSeen != 0; }

void CatchTermination() { CatchInterrupt(); }

// Ctrl-C and Ctrl-Break alike: the number of SIGINT.
int InterruptSignal() { return InterruptSeen != 0 ? 2 : 0; }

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
