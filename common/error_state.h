// The process-wide error state: the exit code recorded so far and the one way
// the engine ends the process on a fatal error.
#pragma once

enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_WARNING = 1,
  EXIT_FATAL = 2,
  EXIT_CRC = 3,
  EXIT_WRITE = 5,
  EXIT_OPEN = 6,
  EXIT_MEMORY = 8,
  EXIT_CREATE = 9,
  EXIT_USER_BREAK = 255,
};

struct ErrorState {
  static int Code;

  // Runs first when the process ends on a fatal error: the file layer installs
  // the routine that closes every open file and removes unfinished output.
  static void (*CloseAllHook)();

  // Set while a fatal end is on its way, so that a failure inside it does not
  // start a second one. A new run clears it with the code: a front end whose
  // shutdown returns to its caller (a fuzzer) goes on with the next run.
  static bool Ending;

  static void Reset() {
    Code = EXIT_OK;
    Ending = false;
  }

  // Precedence: a warning or a cancel never hides an earlier problem, a fatal
  // error replaces only a warning, the specific codes always replace.
  static void Record(int code);

  // Records code, closes every open file, lets the front end finish (UiShutdown)
  // and ends the process with code.
  [[noreturn]] static void Fail(int code);

  // The memory error; callers use FailOutOfMemory (platform/memory.h).
  [[noreturn]] static void ReportMemoryFailure();
  [[noreturn]] static void ReportReadFailure(const char* name);
  [[noreturn]] static void ReportWriteFailure(const char* name);
  [[noreturn]] static void ReportCloseFailure();
  [[noreturn]] static void ReportSeekFailure(const char* name);
  static void ReportOpenFailure(const char* name);
  static void ReportCreateFailure(const char* name);
};
