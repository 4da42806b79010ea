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

constexpr int BAR_WIDTH = 24;

// Room for an escaped name, and for an escaped message line.
constexpr size_t SHOWN_NAME_SIZE = TerminalTextSize(NAME_BUFFER_SIZE);
constexpr size_t SHOWN_LINE_SIZE = TerminalTextSize(FORMAT_BUFFER_SIZE);

// The length of the longest start of text that has at most limit bytes and
// ends at a character boundary (the bar cuts its label to the line).
int Utf8Prefix(const char* text, int limit) {
  int length = 0;
  while (length < limit && text[length] != 0) length++;
  // Back over continuation bytes when the byte after the cut continues a
  // character.
  if (text[length] != 0)
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
  return length;
}

// The replace question's choice for a typed letter; REPLACE_NOT_SHOWN for
// one that means nothing (the question is asked again).
int ReplyChoice(char letter) {
  switch (letter) {
    case 'y':
    case 'Y':
      return REPLACE_YES;
    case 'n':
    case 'N':
      return REPLACE_NO;
    case 'a':
    case 'A':
      return REPLACE_YES_TO_ALL;
    case 'o':
    case 'O':
      return REPLACE_NO_TO_ALL;
    case 'r':
    case 'R':
      return REPLACE_RENAME;
    case 'c':
    case 'C':
      return REPLACE_CANCEL;
    default:
      return REPLACE_NOT_SHOWN;
  }
}

// A message of the table with its arguments, as the terminal shows it.
void FormatShown(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatForTerminal(out, size, format, args);
  va_end(args);
}

}  // namespace

ConsoleServices::ConsoleServices(const ConsoleSettings& settings) : Settings(settings) {
  if (settings.Password != nullptr) CopyTruncated(Password, settings.Password, sizeof(Password));
  OverwriteAll = settings.Overwrite == OVERWRITE_ALL;
  SkipAll = settings.Overwrite == OVERWRITE_NEVER;
}

ConsoleServices::~ConsoleServices() { SecureWipe(Password, sizeof(Password)); }

void ConsoleServices::EndProgressLine() {
  if (!LineOpen) return;
  WriteText(Out(), "\n", 1);
  LineOpen = false;
  ShownPercent = -1;
}

void ConsoleServices::PrintLine(const char* shown) {
  EndProgressLine();
  PrintText(Out(), "%s\n", shown);
  fflush(Out());
}

void ConsoleServices::SeeInterrupt() {
  if (Interrupted()) Cancelled = true;
}

void ConsoleServices::Message(int id, va_list args) {
  SeeInterrupt();
  if (Cancelled) return;
  const char* text = MessageText(id);
  if (text[0] == 0) return;
  char line[SHOWN_LINE_SIZE];
  FormatForTerminal(line, sizeof(line), text, args);
  PrintLine(line);
  ErrorCount++;
}

void ConsoleServices::LogError(int id, va_list args) {
  if (id == 0) {
    ErrorCount++;
    return;
  }
  const char* text = MessageText(id);
  if (text[0] == 0) return;
  char line[SHOWN_LINE_SIZE];
  FormatForTerminal(line, sizeof(line), text, args);
  PrintLine(line);
  ErrorCount++;
}

void ConsoleServices::Log(const char* text) {
  if (!Settings.ProgressBar) return;
  char line[SHOWN_LINE_SIZE];
  AnsiForTerminal(text, line, sizeof(line));
  PrintLine(line);
}

void ConsoleServices::FinishEntryReport() {
  if (!ReportOpen) return;
  ReportOpen = false;
  char shown[SHOWN_NAME_SIZE];
  AnsiForTerminal(ReportName, shown, sizeof(shown));
  EndProgressLine();
  PrintText(Settings.EntryReport, "%-6s %s\n", ErrorCount == ReportErrors ? "OK" : "FAILED", shown);
  fflush(Settings.EntryReport);
}

bool ConsoleServices::Extracting(const char* name, bool skipping) {
  if (Settings.EntryReport != nullptr && !skipping &&
      !(ReportOpen && strcmp(ReportName, name) == 0)) {
    FinishEntryReport();
    CopyTruncated(ReportName, name, sizeof(ReportName));
    ReportErrors = ErrorCount;
    ReportOpen = true;
  }
  AnsiForTerminal(name, Label, sizeof(Label));
  ShownPercent = -1;
  SeeInterrupt();
  return !Cancelled;
}

void ConsoleServices::Progress(uint64_t total, uint64_t done) {
  if (!Settings.ProgressBar) return;
  int percent = PercentOf(done, total);
  if (percent == ShownPercent) return;
  ShownPercent = percent;
  int filled = percent * BAR_WIDTH / 100;
  char bar[BAR_WIDTH + 1];
  for (int i = 0; i < BAR_WIDTH; i++) bar[i] = i < filled ? '#' : '.';
  bar[BAR_WIDTH] = 0;
  // The name takes what the bar leaves of the line.
  int room = TerminalColumns() - BAR_WIDTH - 10;
  if (room < 8) room = 8;
  PrintText(Out(), "\r[%s] %3d%% %-*.*s", bar, percent, room, Utf8Prefix(Label, room), Label);
  fflush(Out());
  LineOpen = true;
}

bool ConsoleServices::Ask(const char* prompt, char* answer, size_t size, bool echo) {
  SeeInterrupt();
  if (!Settings.Interactive || Cancelled) return false;
  EndProgressLine();
  WriteText(Out(), prompt, strlen(prompt));
  fflush(Out());
  bool got = ReadAnswer(answer, size, echo);
  if (!got) {
    // No more input: no later question waits either.
    Settings.Interactive = false;
    SeeInterrupt();
    // Ctrl-C at any question ends the run as a cancel: the file being
    // written is removed (a declined next volume would otherwise end it as
    // damaged data).
    if (Cancelled) CheckCancel();
  }
  return got;
}

char ConsoleServices::AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) {
  for (;;) {
    int choice;
    if (!RememberedReplaceChoice(OverwriteAll, SkipAll, choice)) {
      DateTime time;
      time.FromDos(newDosTime);
      char shownName[SHOWN_NAME_SIZE];
      AnsiForTerminal(name, shownName, sizeof(shownName));
      // A zero DOS time (month 0) is no date at all.
      char when[64] = "";
      if (time.Month != 0)
        snprintf(when, sizeof(when), ", %s %04d-%02d-%02d %02d:%02d", MessageText(MSG_MODIFIED_ON),
                 time.Year, time.Month, time.Day, time.Hour, time.Minute);
      char prompt[SHOWN_NAME_SIZE + 256];
      snprintf(prompt, sizeof(prompt),
               "%s exists. Replace it with the archived file (%llu %s%s)?\n"
               "[y]es, [n]o, [a]ll, n[o]ne, [r]ename, [c]ancel: ",
               shownName, static_cast<unsigned long long>(newSize), MessageText(MSG_BYTES), when);
      char reply[16];
      if (!Ask(prompt, reply, sizeof(reply), true)) {
        // Ctrl-C at the question cancels; no answer at all declines.
        if (Cancelled) return 'C';
        return 'N';
      }
      choice = ReplyChoice(reply[0]);
      if (choice == REPLACE_NOT_SHOWN) continue;  // ask again
    }
    ReplaceDecision decision = DecideReplace(choice, answer, OverwriteAll, SkipAll);
    if (decision.ClearAttributes) ClearAttributes(name, nullptr);
    if (decision.Cancel) Cancelled = true;
    if (!decision.AskNewName) return decision.Answer;
    char newName[NAME_BUFFER_SIZE];
    if (Ask("New name: ", newName, sizeof(newName), true) && newName[0] != 0) {
      // Typed as UTF-8; the engine's narrow names are ANSI.
      WideChar wide[NAME_BUFFER_SIZE];
      Utf8ToWide(newName, wide, NAME_BUFFER_SIZE);
      WideToAnsi(wide, name, NAME_BUFFER_SIZE);
      return 'R';
    }
    if (Cancelled) return 'C';
  }
}

bool ConsoleServices::AskNextVolume(char* volumeName) {
  char shown[SHOWN_NAME_SIZE];
  AnsiForTerminal(volumeName, shown, sizeof(shown));
  char prompt[SHOWN_NAME_SIZE + 128];
  snprintf(prompt, sizeof(prompt), "%s: %s\nPress Enter to try again, or give its path: ",
           MessageText(MSG_NEXT_VOLUME), shown);
  char reply[NAME_BUFFER_SIZE];
  if (!Ask(prompt, reply, sizeof(reply), true)) return false;
  if (reply[0] != 0) {
    WideChar wide[NAME_BUFFER_SIZE];
    Utf8ToWide(reply, wide, NAME_BUFFER_SIZE);
    WideToAnsi(wide, volumeName, NAME_BUFFER_SIZE);
  }
  return true;
}

bool ConsoleServices::AskPassword(int kind, const char* name, char* output, size_t size) {
  if (Password[0] != 0) {
    CopyTruncated(output, Password, size);
    return true;
  }
  char shown[SHOWN_NAME_SIZE];
  AnsiForTerminal(NamePartOf(name), shown, sizeof(shown));
  char prompt[SHOWN_NAME_SIZE + 64];
  snprintf(prompt, sizeof(prompt), "Password for %s: ", shown);
  char typed[sizeof(Password)];
  bool got = Ask(prompt, typed, sizeof(typed), false);
  if (!got) {
    SecureWipe(typed, sizeof(typed));
    output[0] = 0;
    return false;
  }
  CopyTruncated(output, typed, size);
  bool given = typed[0] != 0;
  if (given) CopyTruncated(Password, typed, sizeof(Password));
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
  char line[SHOWN_LINE_SIZE];
  FormatShown(line, sizeof(line), MessageText(MSG_WRITE_ERROR), name);
  char prompt[SHOWN_LINE_SIZE + 32];
  snprintf(prompt, sizeof(prompt), "%s\nRetry? [y/n]: ", line);
  char reply[16];
  return Ask(prompt, reply, sizeof(reply), true) && (reply[0] == 'y' || reply[0] == 'Y');
}

void ConsoleServices::CheckCancel() {
  SeeInterrupt();
  if (!Cancelled) return;
  ErrorState::Record(EXIT_USER_BREAK);
  ErrorState::Fail(EXIT_USER_BREAK);
}

void ConsoleServices::Shutdown() { EndProgressLine(); }
