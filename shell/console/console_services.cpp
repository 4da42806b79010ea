/*
 * Implements the engine's services for a terminal run. Messages, progress, the per-entry report
 * and the questions all pass through one TerminalIo. Each question is bracketed by SeeInterrupt,
 * so a Ctrl-C seen by Interrupted() becomes Cancelled and turns off further questions. ErrorCount
 * grows with every shown message or logged error, and the entry report compares it with the count
 * taken when the entry began. A question answered with nothing during a cancel ends through
 * CheckCancel, which records and fails with EXIT_USER_BREAK.
 */
#include "shell/console/console_services.h"

#include <cstdio>
#include <cstring>

#include "common/error_state.h"
#include "common/wipe.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "shell/console/terminal.h"
#include "shell/console/terminal_text.h"
#include "shell/core/messages.h"
#include "shell/core/replace_policy.h"

namespace {

// Room for an escaped name, and for an escaped message line.
constexpr size_t SHOWN_LINE_SIZE = TerminalTextSize(FORMAT_BUFFER_SIZE);

}  // namespace

// The remembered overwrite choices start from the settings: OVERWRITE_ALL sets OverwriteAll,
// OVERWRITE_NEVER sets SkipAll, and OVERWRITE_ASK leaves both false so that AskReplace asks.
ConsoleServices::ConsoleServices(const ConsoleSettings& settings) : Settings(settings) {
  Io.Output = settings.Output;
  Io.Interactive = settings.Interactive;
  Io.ProgressBar = settings.ProgressBar;
  Io.SlashNames = settings.SlashNames;
  Entry.Slashes = settings.SlashNames;
  Password.Set(settings.Password);
  OverwriteAll = settings.Overwrite == OVERWRITE_ALL;
  SkipAll = settings.Overwrite == OVERWRITE_NEVER;
}

ConsoleServices::~ConsoleServices() = default;

void ConsoleServices::EndProgressLine() { Io.EndProgressLine(); }

// Latches an interrupt into Cancelled. Once set, Cancelled stays set and nothing here turns
// questions back on.
void ConsoleServices::SeeInterrupt() {
  if (Interrupted()) Cancelled = true;
  // A cancelled run asks nothing more.
  if (Cancelled) Io.Interactive = false;
}

// After a cancel, engine messages are dropped and not counted; an id whose text is empty prints
// nothing and is not counted either.
void ConsoleServices::Message(int id, va_list args) {
  SeeInterrupt();
  if (Cancelled) return;
  const char* text = MessageText(id);
  if (text[0] == 0) return;
  char line[SHOWN_LINE_SIZE];
  FormatForTerminal(line, sizeof(line), text, args, &Entry);
  PrintLine(line);
  ErrorCount++;
}

// Unlike Message, id 0 counts an error without printing, and errors are still shown after a
// cancel.
void ConsoleServices::LogError(int id, va_list args) {
  if (id == 0) {
    ErrorCount++;
    return;
  }
  const char* text = MessageText(id);
  if (text[0] == 0) return;
  char line[SHOWN_LINE_SIZE];
  FormatForTerminal(line, sizeof(line), text, args, &Entry);
  PrintLine(line);
  ErrorCount++;
}

// Log lines appear only when the progress bar is drawn, that is when standard error is a terminal.
void ConsoleServices::Log(const char* text) {
  if (!Settings.ProgressBar) return;
  char line[SHOWN_LINE_SIZE];
  AnsiForTerminal(text, line, sizeof(line));
  PrintLine(line);
}

// The entry passes only if no error was counted since it began: ReportErrors 3 with ErrorCount 3
// prints OK, and ErrorCount 4 prints FAILED.
void ConsoleServices::FinishEntryReport() {
  if (!ReportOpen) return;
  ReportOpen = false;
  EndProgressLine();
  PrintText(Settings.EntryReport, "%-6s %s\n", ErrorCount == ReportErrors ? "OK" : "FAILED",
            ReportShown);
  fflush(Settings.EntryReport);
}

// Skipped entries open no report line. A name equal to the open report continues it, so the parts
// of one entry split over volumes report once; a new name first closes the previous line and
// records the error count at its start.
bool ConsoleServices::Extracting(const char* name, const char16_t* wideName, bool skipping) {
  Entry.Set(name, wideName);
  if (Settings.EntryReport != nullptr && !skipping) {
    char shown[sizeof(ReportShown)];
    NameForTerminal(name, wideName, shown, sizeof(shown), Settings.SlashNames);
    if (!(ReportOpen && strcmp(ReportShown, shown) == 0)) {
      FinishEntryReport();
      memcpy(ReportShown, shown, sizeof(shown));
      ReportErrors = ErrorCount;
      ReportOpen = true;
    }
  }
  Io.SetLabel(name, wideName);
  SeeInterrupt();
  return !Cancelled;
}

void ConsoleServices::Progress(uint64_t total, uint64_t done) {
  Io.DrawProgress(PercentOf(done, total));
}

// Loops until there is a final answer. A remembered choice skips the question. A declined new name
// goes back to the choice, unless the run was cancelled meanwhile, which returns 'C'.
char ConsoleServices::AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) {
  for (;;) {
    int choice;
    if (!RememberedReplaceChoice(OverwriteAll, SkipAll, choice)) {
      SeeInterrupt();
      choice = AskReplaceChoice(Io, name, newSize, newDosTime, &Entry);
      if (choice == REPLACE_NOT_SHOWN) {
        // Ctrl-C at the question cancels; no answer at all declines.
        SeeInterrupt();
        return Cancelled ? 'C' : 'N';
      }
    }
    ReplaceDecision decision = DecideReplace(choice, answer, OverwriteAll, SkipAll);
    if (decision.ClearAttributes) ClearAttributes(name, nullptr);
    if (decision.Cancel) Cancelled = true;
    if (!decision.AskNewName) return decision.Answer;
    SeeInterrupt();
    if (AskNewName(Io, name)) return 'R';
    SeeInterrupt();
    if (Cancelled) return 'C';
  }
}

bool ConsoleServices::AskNextVolume(char* volumeName) {
  SeeInterrupt();
  bool got = AskVolumePath(Io, volumeName);
  SeeInterrupt();
  // Ctrl-C at a question ends the run as a cancel: the file being written
  // is removed (a declined next volume would otherwise end it as damaged
  // data).
  if (!got) CheckCancel();
  return got;
}

// A password from the command line, or one typed earlier, answers without asking. An empty typed
// password returns false and is not kept, and the typed copy is wiped.
bool ConsoleServices::AskPassword(int kind, const char* name, char* output, size_t size) {
  if (!Password.Empty()) {
    CopyTruncated(output, Password.Text(), size);
    return true;
  }
  SeeInterrupt();
  char typed[PasswordText::SIZE];
  bool got = AskTypedPassword(Io, name, typed, sizeof(typed));
  SeeInterrupt();
  if (!got) {
    output[0] = 0;
    CheckCancel();
    return false;
  }
  CopyTruncated(output, typed, size);
  bool given = typed[0] != 0;
  if (given) Password.Set(typed);
  SecureWipe(typed, sizeof(typed));
  return given;
}

void ConsoleServices::ExtractingFrom(const char* volumeName) {
  if (!Settings.ProgressBar) return;
  char line[SHOWN_LINE_SIZE];
  FormatShown(line, sizeof(line), MessageText(MSG_EXTRACTING_FROM), NamePartOf(volumeName));
  PrintLine(line);
}

bool ConsoleServices::AskRetryWrite(const char* name) {
  SeeInterrupt();
  bool retry = AskRetryWriteAtTerminal(Io, name, &Entry);
  if (!retry) CheckCancel();
  return retry;
}

void ConsoleServices::CheckCancel() {
  SeeInterrupt();
  if (!Cancelled) return;
  ErrorState::Record(EXIT_USER_BREAK);
  ErrorState::Fail(EXIT_USER_BREAK);
}

void ConsoleServices::Shutdown() { Io.EndProgressLine(); }
