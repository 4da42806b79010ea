// The terminal front end of the engine: messages on standard error (or on
// the stream the settings give), a progress bar when standard error is a terminal, and the questions
// (replace, password, next volume, retry) asked on the terminal or answered
// from the settings. Without a terminal nothing ever waits for an answer:
// questions the settings do not answer are declined. Names and paths are
// shown with their control characters escaped (terminal_text.h).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/password.h"
#include "common/services.h"
#include "platform/strings.h"
#include "shell/console/terminal_prompts.h"
#include "shell/console/terminal_text.h"

enum OverwriteMode : int { OVERWRITE_ASK = 0, OVERWRITE_ALL = 1, OVERWRITE_NEVER = 2 };

struct ConsoleSettings {
  // Given on the command line; answers every password question.
  const char* Password = nullptr;
  OverwriteMode Overwrite = OVERWRITE_ASK;
  // Questions may be asked (standard input is a terminal).
  bool Interactive = false;
  // Draw the progress bar (standard error is a terminal).
  bool ProgressBar = false;
  // Where the lines, the bar and the questions go: standard error when null.
  // A test or a fuzzer gives a stream of its own to read what was shown.
  FILE* Output = nullptr;
  // When set, the outcome of every entry is written there as a line, "OK"
  // or "FAILED" and the name, once the entry is done (a test run's report).
  FILE* EntryReport = nullptr;
  // Entry names are shown with '/' between folders, not as the archive
  // writes them.
  bool SlashNames = false;
};

class ConsoleServices : public EngineServices {
 public:
  explicit ConsoleServices(const ConsoleSettings& settings);
  ~ConsoleServices();

  void Message(int id, va_list args) override;
  void LogError(int id, va_list args) override;
  void Log(const char* text) override;
  bool Extracting(const char* name, const char16_t* wideName, bool skipping) override;
  void Progress(uint64_t total, uint64_t done) override;
  char AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) override;
  bool AskNextVolume(char* volumeName) override;
  bool AskPassword(int kind, const char* name, char* output, size_t size) override;
  void ExtractingFrom(const char* volumeName) override;
  bool AskRetryWrite(const char* name) override;
  void CheckCancel() override;
  void Shutdown() override;

  // Ends the progress line (before other output and at the end of a run).
  void EndProgressLine();
  // Reports the entry in work, if any (at the end of a run).
  void FinishEntryReport();

  // The user cancelled (Ctrl-C, or cancel at a question).
  bool Cancelled = false;
  int ErrorCount = 0;
  bool OverwriteAll = false;
  bool SkipAll = false;
  PasswordText Password;

 private:
  void PrintLine(const char* shown) { Io.PrintLine(shown); }
  void SeeInterrupt();

  ConsoleSettings Settings;
  TerminalIo Io;
  // The entry being reported: its name as the report shows it (the parts
  // of an entry split over volumes come one after the other under the same
  // name) and the error count when it began.
  char ReportShown[TerminalTextSize(NAME_BUFFER_SIZE)] = {};
  bool ReportOpen = false;
  int ReportErrors = 0;
  // The entry in work, for the messages and questions that name it.
  TerminalEntryName Entry;
};
