#include "shell/console/console_services.h"

#include <cstdio>
#include <cstring>

#include "extract/error_state.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "shell/console/terminal.h"
#include "shell/core/messages.h"

namespace {

constexpr int MSG_NEXT_VOLUME = 123;
constexpr int MSG_BYTES = 128;
constexpr int MSG_MODIFIED_ON = 129;
constexpr int BAR_WIDTH = 24;

// Engine texts are ANSI; the terminal takes UTF-8.
void ToTerminalText(const char* ansi, char* out, size_t size, bool lineEnds = false) {
  WideChar wide[FORMAT_BUFFER_SIZE];
  AnsiToWide(ansi, wide, FORMAT_BUFFER_SIZE);
  WideToTerminal(wide, out, size, lineEnds);
}

// The length of the longest start of text that has at most limit bytes and
// ends at a character boundary.
int Utf8Prefix(const char* text, int limit) {
  int length = 0;
  while (length < limit && text[length] != 0) length++;
  // Back over continuation bytes when the byte after the cut continues a
  // character.
  if (text[length] != 0)
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
  return length;
}

void Wipe(char* p, size_t n) {
  volatile char* bytes = p;
  for (size_t i = 0; i < n; i++) bytes[i] = 0;
}

}  // namespace

void WideToTerminal(const WideChar* wide, char* out, size_t size, bool lineEnds) {
  WideChar shown[FORMAT_BUFFER_SIZE];
  CopyTruncatedW(shown, wide, FORMAT_BUFFER_SIZE);
  for (WideChar* c = shown; *c != 0; c++) {
    bool control = *c < 0x20 || (*c >= 0x7F && *c < 0xA0);
    if (control && !(lineEnds && *c == u'\n')) *c = u'?';
  }
  WideToUtf8(shown, out, size);
}

ConsoleServices::ConsoleServices(const ConsoleSettings& settings) : Settings(settings) {
  if (settings.Password != nullptr) CopyTruncated(Password, settings.Password, sizeof(Password));
  OverwriteAll = settings.Overwrite == OVERWRITE_ALL;
  SkipAll = settings.Overwrite == OVERWRITE_NEVER;
}

ConsoleServices::~ConsoleServices() { Wipe(Password, sizeof(Password)); }

void ConsoleServices::EndProgressLine() {
  if (!LineOpen) return;
  fputc('\n', Out());
  LineOpen = false;
  ShownPercent = -1;
}

void ConsoleServices::PrintLine(const char* text) {
  EndProgressLine();
  char utf8[FORMAT_BUFFER_SIZE * 3];
  // The string table's texts may have more than one line.
  ToTerminalText(text, utf8, sizeof(utf8), true);
  fprintf(Out(), "%s\n", utf8);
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
  char line[FORMAT_BUFFER_SIZE];
  FormatStringV(line, text, args);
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
  char line[FORMAT_BUFFER_SIZE];
  FormatStringV(line, text, args);
  PrintLine(line);
  ErrorCount++;
}

void ConsoleServices::Log(const char* text) {
  if (Settings.ProgressBar) PrintLine(text);
}

bool ConsoleServices::Extracting(const char* name, bool skipping) {
  char utf8[sizeof(Label)];
  ToTerminalText(name, utf8, sizeof(utf8));
  CopyTruncated(Label, utf8, sizeof(Label));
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
  fprintf(Out(), "\r[%s] %3d%% %-*.*s", bar, percent, room, Utf8Prefix(Label, room), Label);
  fflush(Out());
  LineOpen = true;
}

bool ConsoleServices::Ask(const char* prompt, char* answer, size_t size, bool echo) {
  SeeInterrupt();
  if (!Settings.Interactive || Cancelled) return false;
  EndProgressLine();
  fputs(prompt, Out());
  fflush(Out());
  bool got = ReadAnswer(answer, size, echo);
  if (!got) {
    // No more input: no later question waits either.
    Settings.Interactive = false;
    SeeInterrupt();
  }
  return got;
}

char ConsoleServices::AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) {
  for (;;) {
    char choice = 0;
    if (OverwriteAll) {
      choice = 'y';
    } else if (SkipAll) {
      choice = 'n';
    } else {
      DateTime time;
      time.FromDos(newDosTime);
      char utf8Name[NAME_BUFFER_SIZE * 3];
      ToTerminalText(name, utf8Name, sizeof(utf8Name));
      // A zero DOS time (month 0) is no date at all.
      char when[64] = "";
      if (time.Month != 0)
        snprintf(when, sizeof(when), ", %s %04d-%02d-%02d %02d:%02d", MessageText(MSG_MODIFIED_ON),
                 time.Year, time.Month, time.Day, time.Hour, time.Minute);
      char prompt[NAME_BUFFER_SIZE * 3 + 256];
      snprintf(prompt, sizeof(prompt),
               "%s exists. Replace it with the archived file (%llu %s%s)?\n"
               "[y]es, [n]o, [a]ll, n[o]ne, [r]ename, [c]ancel: ",
               utf8Name, static_cast<unsigned long long>(newSize), MessageText(MSG_BYTES), when);
      char reply[16];
      if (!Ask(prompt, reply, sizeof(reply), true)) {
        // Ctrl-C at the question cancels; no answer at all declines.
        if (Cancelled) return 'C';
        return 'N';
      }
      choice = reply[0];
    }
    switch (choice) {
      case 'y':
      case 'Y':
        ClearAttributes(name, nullptr);
        return 'Y';
      case 'n':
      case 'N':
        return 'N';
      case 'a':
      case 'A':
        OverwriteAll = true;
        ClearAttributes(name, nullptr);
        return 'Y';
      case 'o':
      case 'O':
        SkipAll = true;
        return 'N';
      case 'r':
      case 'R': {
        char newName[NAME_BUFFER_SIZE];
        if (Ask("New name: ", newName, sizeof(newName), true) && newName[0] != 0) {
          // Typed as UTF-8; the engine's narrow names are ANSI.
          WideChar wide[NAME_BUFFER_SIZE];
          Utf8ToWide(newName, wide, NAME_BUFFER_SIZE);
          WideToAnsi(wide, name, NAME_BUFFER_SIZE);
          return 'R';
        }
        if (Cancelled) return 'C';
        break;  // ask again
      }
      case 'c':
      case 'C':
        Cancelled = true;
        return 'C';
      default:
        break;
    }
  }
}

bool ConsoleServices::AskNextVolume(char* volumeName) {
  char utf8[NAME_BUFFER_SIZE * 3];
  ToTerminalText(volumeName, utf8, sizeof(utf8));
  char prompt[NAME_BUFFER_SIZE * 3 + 128];
  snprintf(prompt, sizeof(prompt), "%s: %s\nPress Enter to try again, or give its path: ",
           MessageText(MSG_NEXT_VOLUME), utf8);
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
  char utf8[NAME_BUFFER_SIZE * 3];
  ToTerminalText(NamePartOf(name), utf8, sizeof(utf8));
  char prompt[NAME_BUFFER_SIZE * 3 + 64];
  snprintf(prompt, sizeof(prompt), "Password for %s: ", utf8);
  char typed[sizeof(Password)];
  bool got = Ask(prompt, typed, sizeof(typed), false);
  if (!got) {
    Wipe(typed, sizeof(typed));
    output[0] = 0;
    return false;
  }
  CopyTruncated(output, typed, size);
  bool given = typed[0] != 0;
  if (given) CopyTruncated(Password, typed, sizeof(Password));
  Wipe(typed, sizeof(typed));
  return given;
}

void ConsoleServices::ExtractingFrom(const char* volumeName) {
  char line[FORMAT_BUFFER_SIZE];
  FormatString(line, MessageText(MSG_EXTRACTING_FROM), NamePartOf(volumeName));
  Log(line);
}

bool ConsoleServices::AskRetryWrite(const char* name) {
  char line[FORMAT_BUFFER_SIZE];
  FormatString(line, MessageText(MSG_WRITE_ERROR), name);
  char utf8[FORMAT_BUFFER_SIZE * 3];
  ToTerminalText(line, utf8, sizeof(utf8));
  char prompt[FORMAT_BUFFER_SIZE * 3 + 32];
  snprintf(prompt, sizeof(prompt), "%s\nRetry? [y/n]: ", utf8);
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
