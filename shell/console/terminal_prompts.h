// The terminal side of a run that both console front ends share (kivpack's
// ConsoleServices and the self-extractor's console flow): lines on the
// output stream, the progress line, and the questions of the engine (replace,
// new name, password, next volume, retry) asked on the terminal. Names are
// shown escaped (terminal_text.h). Without a terminal (Interactive false)
// nothing waits: every question returns "no answer".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shell/console/terminal_text.h"

class TerminalIo {
 public:
  // Where lines, the bar and questions go: standard error when null.
  FILE* Output = nullptr;
  // Questions may be asked (standard input is a terminal).
  bool Interactive = false;
  // Draw the progress bar (the output is a terminal).
  bool ProgressBar = false;
  // Names are shown with '/' between folders (see NameForTerminal).
  bool SlashNames = false;

  FILE* Out() const { return Output != nullptr ? Output : stderr; }
  // Writes a line; shown is terminal text already (escaped UTF-8).
  void PrintLine(const char* shown);
  // Ends the progress line (before other output and at the end of a run).
  void EndProgressLine();
  // The name the bar shows, as an ANSI text with its wide form if there is
  // one (escaped here).
  void SetLabel(const char* ansi, const char16_t* wide = nullptr);
  // Draws the bar at percent (nothing without ProgressBar, or when it shows
  // that percent already).
  void DrawProgress(int percent);
  // Shows prompt and reads one line; false when there is no answer (no
  // terminal, end of input, Ctrl-C). At the end of the input no later
  // question waits either.
  bool Ask(const char* prompt, char* answer, size_t size, bool echo);

 private:
  char Label[256] = {};
  int ShownPercent = -1;
  bool LineOpen = false;
};

// A message of the system's table with its arguments (ANSI names) as the
// terminal shows it: what the conversions yield is escaped.
void FormatShown(char* out, size_t size, const char* format, ...);
// The same, with the entry in work shown as FormatForTerminal shows it.
void FormatShown(char* out, size_t size, const TerminalEntryName* entry, const char* format, ...);

// The replace question for an existing name (ANSI; shown with the entry's
// own form where it names the entry in work, when one is given): a
// ReplaceChoice, or REPLACE_NOT_SHOWN when no answer was read. A letter that
// means nothing asks again.
int AskReplaceChoice(TerminalIo& io, const char* name, uint64_t newSize, uint32_t newDosTime,
                     const TerminalEntryName* entry = nullptr);
// The new name of a rename (typed as UTF-8, stored into name as ANSI,
// NAME_BUFFER_SIZE bytes); false when none was given.
bool AskNewName(TerminalIo& io, char* name);
// The next volume: Enter keeps volumeName, a typed path replaces it (ANSI,
// NAME_BUFFER_SIZE bytes). False when there is no answer.
bool AskVolumePath(TerminalIo& io, char* volumeName);
// A password for name without echo into typed (size bytes); false when
// there is no answer. An empty line is an answer (the empty password).
bool AskTypedPassword(TerminalIo& io, const char* name, char* typed, size_t size);
// The write-error question (the name as in AskReplaceChoice): true = retry.
bool AskRetryWriteAtTerminal(TerminalIo& io, const char* name,
                             const TerminalEntryName* entry = nullptr);
// A yes/no question (terminal text already, see terminal_text.h): yes is set
// from the answer, defaultYes on an empty line. False when there is no
// answer.
bool AskYesNoAtTerminal(TerminalIo& io, const char* shownQuestion, bool defaultYes, bool& yes);
