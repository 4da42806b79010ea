/*
 * Turns the engine's questions and its progress into terminal lines. Each Ask function builds an
 * escaped prompt, hands it to TerminalIo::Ask, and maps the typed line to the engine's answer.
 * TerminalIo holds the state the output shares: the bar's label, the percent last drawn, and
 * whether a progress line is still open. PrintLine and Ask end that open line with a newline
 * before writing. Once Ask reads no answer, Interactive turns false and every later question
 * returns at once without waiting.
 */
#include "shell/console/terminal_prompts.h"

#include <cstring>

#include "common/message_ids.h"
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
  // Example: for "aé" (61 C3 A9) with limit 2 the count stops at 2, and A9 is a continuation byte,
  // so the length backs off to 1 and only "a" is kept.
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

// A UTF-8 answer as an engine name (ANSI, NAME_BUFFER_SIZE bytes).
void StoreTypedName(const char* typed, char* name) {
  // The typed UTF-8 goes to wide characters first, then to the ANSI code page, each bounded by
  // NAME_BUFFER_SIZE.
  WideChar wide[NAME_BUFFER_SIZE];
  Utf8ToWide(typed, wide, NAME_BUFFER_SIZE);
  WideToAnsi(wide, name, NAME_BUFFER_SIZE);
}

}  // namespace

void FormatShown(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatForTerminal(out, size, format, args);
  va_end(args);
}

void FormatShown(char* out, size_t size, const TerminalEntryName* entry, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatForTerminal(out, size, format, args, entry);
  va_end(args);
}

void TerminalIo::EndProgressLine() {
  if (!LineOpen) return;
  WriteText(Out(), "\n", 1);
  LineOpen = false;
  // The bar line is closed, so the next DrawProgress must draw again even at the same percent.
  ShownPercent = -1;
}

void TerminalIo::PrintLine(const char* shown) {
  EndProgressLine();
  PrintText(Out(), "%s\n", shown);
  fflush(Out());
}

void TerminalIo::SetLabel(const char* ansi, const char16_t* wide) {
  NameForTerminal(ansi, wide, Label, sizeof(Label), SlashNames);
  // A new label must show even when the percent has not changed.
  ShownPercent = -1;
}

void TerminalIo::DrawProgress(int percent) {
  if (!ProgressBar || percent == ShownPercent) return;
  ShownPercent = percent;
  // Example: 50 percent gives 50 * 24 / 100 = 12 '#' signs and 12 dots.
  int filled = percent * BAR_WIDTH / 100;
  char bar[BAR_WIDTH + 1];
  for (int i = 0; i < BAR_WIDTH; i++) bar[i] = i < filled ? '#' : '.';
  bar[BAR_WIDTH] = 0;
  // The name takes what the bar leaves of the line.
  int room = TerminalColumns() - BAR_WIDTH - 10;
  // On a narrow terminal the label still keeps at least 8 bytes. The room is counted in bytes, not
  // in screen columns.
  if (room < 8) room = 8;
  // The '\r' puts the new bar over the previous one. The width pads a short label so that a longer
  // earlier label leaves nothing behind, and the precision cuts it at a character boundary.
  PrintText(Out(), "\r[%s] %3d%% %-*.*s", bar, percent, room, Utf8Prefix(Label, room), Label);
  fflush(Out());
  LineOpen = true;
}

bool TerminalIo::Ask(const char* prompt, char* answer, size_t size, bool echo) {
  if (!Interactive || Interrupted()) return false;
  EndProgressLine();
  WriteText(Out(), prompt, strlen(prompt));
  fflush(Out());
  bool got = ReadAnswer(answer, size, echo);
  // After the end of input or an interrupt, no later question waits for a line that cannot come.
  if (!got) Interactive = false;
  return got;
}

int AskReplaceChoice(TerminalIo& io, const char* name, uint64_t newSize, uint32_t newDosTime,
                     const TerminalEntryName* entry) {
  DateTime time;
  time.FromDos(newDosTime);
  char shownName[SHOWN_NAME_SIZE];
  PathForTerminal(name, entry, shownName, sizeof(shownName));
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
  for (;;) {
    char reply[16];
    if (!io.Ask(prompt, reply, sizeof(reply), true)) return REPLACE_NOT_SHOWN;
    // Only the first letter counts, so "yes" and "y" are the same. An empty line gives
    // REPLACE_NOT_SHOWN here, and the question is asked again.
    int choice = ReplyChoice(reply[0]);
    if (choice != REPLACE_NOT_SHOWN) return choice;
  }
}

bool AskNewName(TerminalIo& io, char* name) {
  char typed[NAME_BUFFER_SIZE];
  // An empty line counts as no name, the same as no answer.
  if (!io.Ask("New name: ", typed, sizeof(typed), true) || typed[0] == 0) return false;
  StoreTypedName(typed, name);
  return true;
}

bool AskVolumePath(TerminalIo& io, char* volumeName) {
  char shown[SHOWN_NAME_SIZE];
  AnsiForTerminal(volumeName, shown, sizeof(shown));
  char prompt[SHOWN_NAME_SIZE + 128];
  snprintf(prompt, sizeof(prompt), "%s: %s\nPress Enter to try again, or give its path: ",
           MessageText(MSG_NEXT_VOLUME), shown);
  char reply[NAME_BUFFER_SIZE];
  if (!io.Ask(prompt, reply, sizeof(reply), true)) return false;
  // Enter keeps the old volume name, and the call still counts as answered.
  if (reply[0] != 0) StoreTypedName(reply, volumeName);
  return true;
}

bool AskTypedPassword(TerminalIo& io, const char* name, char* typed, size_t size) {
  char shown[SHOWN_NAME_SIZE];
  AnsiForTerminal(NamePartOf(name), shown, sizeof(shown));
  char prompt[SHOWN_NAME_SIZE + 64];
  snprintf(prompt, sizeof(prompt), "Password for %s: ", shown);
  if (io.Ask(prompt, typed, size, false)) return true;
  // The buffer may hold part of a password that was typed before the interrupt, so it is wiped.
  SecureWipe(typed, size);
  return false;
}

bool AskRetryWriteAtTerminal(TerminalIo& io, const char* name, const TerminalEntryName* entry) {
  char line[SHOWN_LINE_SIZE];
  FormatShown(line, sizeof(line), entry, MessageText(MSG_WRITE_ERROR), name);
  char prompt[SHOWN_LINE_SIZE + 32];
  snprintf(prompt, sizeof(prompt), "%s\nRetry? [y/n]: ", line);
  char reply[16];
  // Any reply other than y or Y, an empty line included, means no retry.
  return io.Ask(prompt, reply, sizeof(reply), true) && (reply[0] == 'y' || reply[0] == 'Y');
}

bool AskYesNoAtTerminal(TerminalIo& io, const char* shownQuestion, bool defaultYes, bool& yes) {
  size_t length = strlen(shownQuestion);
  char* prompt = new char[length + 16];
  memcpy(prompt, shownQuestion, length);
  // The 9 bytes are the 8 characters of the suffix and its terminating zero. The 16 extra bytes
  // allocated leave room for them.
  memcpy(prompt + length, defaultYes ? " [Y/n]: " : " [y/N]: ", 9);
  bool answered = false;
  for (;;) {
    char reply[16];
    if (!io.Ask(prompt, reply, sizeof(reply), true)) break;
    if (reply[0] == 0) {
      yes = defaultYes;
    } else if (reply[0] == 'y' || reply[0] == 'Y') {
      yes = true;
    } else if (reply[0] == 'n' || reply[0] == 'N') {
      yes = false;
    } else {
      // A reply that is not empty and not y or n asks again. When no answer comes at all, yes is
      // left as it was.
      continue;
    }
    answered = true;
    break;
  }
  delete[] prompt;
  return answered;
}
