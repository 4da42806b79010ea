#include "shell/core/shell_services.h"

#include <cstring>

#include "common/error_state.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "shell/core/localizer.h"

namespace {

// CheckCancel looks at StopState only this long after its first call.
constexpr uint32_t CANCEL_GRACE_MS = 100;

void FormatLine(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatStringV(out, format, args);
  va_end(args);
}

}  // namespace

void ShellServices::BeginPaneLog() {
  if (!State.PaneHasLog) {
    State.PaneHasLog = true;
    if (Host.HasWindow()) Host.BeginLog();
  }
}

void ShellServices::AppendPaneLine(bool isError, const char* text) {
  BeginPaneLog();
  if (Host.HasWindow()) Host.AppendLine(isError, text);
}

void ShellServices::AppendErrorMessage(const char* format, va_list args) {
  BeginPaneLog();
  if (Host.HasWindow()) Host.AppendErrorMessage(format, args);
}

void ShellServices::Message(int id, va_list args) {
  // A cancelled or closing run shows no further errors.
  if (State.Stop != STOP_NONE) return;
  const char* text = LoadMessage(id);
  if (text[0] == 0) return;
  uint32_t lastError = Host.LastError();
  AppendErrorMessage(text, args);
  State.ErrorCount++;
  if (lastError != 0) Host.SetLastError(lastError);
}

void ShellServices::LogError(int id, va_list args) {
  if (id == 0) {
    State.ErrorCount++;
    return;
  }
  const char* text = LoadMessage(id);
  if (text[0] == 0) return;
  AppendErrorMessage(text, args);
  State.ErrorCount++;
}

void ShellServices::Log(const char* text) { AppendPaneLine(false, text); }

bool ShellServices::Extracting(const char* name, const char16_t* wideName, bool skipping) {
  char line[FORMAT_BUFFER_SIZE];
  FormatLine(line, LoadMessage(skipping ? MSG_SKIPPING : MSG_EXTRACTING), name);
  BeginPaneLog();
  if (Host.HasWindow()) Host.AppendEntryLine(line, name, wideName);
  PumpWhenDue();
  return State.Stop == STOP_NONE;
}

void ShellServices::Progress(uint64_t total, uint64_t done) {
  int percent = PercentOf(done, total);
  if (percent != ShownPercent && Host.HasWindow()) {
    ShownPercent = percent;
    Host.SetProgress(percent);
  }
  PumpWhenDue();
}

void ShellServices::PumpWhenDue() {
  uint32_t now = Host.TickCount();
  if (Pumped && now - LastPump < PUMP_INTERVAL_MS) return;
  Pumped = true;
  LastPump = now;
  Host.PumpMessages();
}

char ShellServices::AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) {
  for (;;) {
    int choice;
    if (!RememberedReplaceChoice(Settings.OverwriteAll, Settings.SkipAll, choice))
      choice = Host.RunReplaceDialog(name, newSize, newDosTime);
    ReplaceDecision decision =
        DecideReplace(choice, answer, Settings.OverwriteAll, Settings.SkipAll);
    if (decision.ClearAttributes) Host.ClearAttributes(name);
    if (decision.Cancel) State.Stop = STOP_CANCEL;
    // A cancelled rename asks the question again.
    if (!decision.AskNewName || Host.RunRenameDialog(name)) return decision.Answer;
  }
}

bool ShellServices::AskNextVolume(char* volumeName) { return Host.RunNextVolumeDialog(volumeName); }

bool ShellServices::AskPassword(int kind, const char* name, char* output, size_t size) {
  if (!Settings.Password.Empty()) {
    CopyTruncated(output, Settings.Password.Text(), size);
    return true;
  }
  // A header password may be asked while the start dialog is not yet
  // visible: the prompt is then owned by none, so that it is not hidden.
  bool owned = !(kind == PASSWORD_HEADERS && !Host.MainWindowVisible());
  if (!Host.RunPasswordDialog(owned, name, State.TypedPassword.Data())) {
    if (size > 0) output[0] = 0;
    State.Stop = STOP_CANCEL;
    return false;
  }
  State.TypedPassword.Terminate();
  CopyTruncated(output, State.TypedPassword.Text(), size);
  if (size == 0 || output[0] == 0) return false;
  // Kept for later questions and for the elevated copy.
  Settings.Password.Set(output);
  return true;
}

void ShellServices::ExtractingFrom(const char* volumeName) {
  char line[FORMAT_BUFFER_SIZE];
  FormatLine(line, LoadMessage(MSG_EXTRACTING_FROM), NamePartOf(volumeName));
  // Not formatted again: a '%' in the name is shown as it is.
  Log(line);
}

bool ShellServices::AskRetryWrite(const char* name) { return Host.AskRetryWrite(name); }

void ShellServices::CheckCancel() {
  uint32_t now = Host.TickCount();
  if (!CancelClockStarted) {
    CancelClockStarted = true;
    CancelClockStart = now;
  }
  // The moment is never moved: after the first 100 ms every call looks.
  if (now - CancelClockStart <= CANCEL_GRACE_MS) return;
  if (State.Stop != STOP_NONE) {
    ErrorState::Record(EXIT_USER_BREAK);
    ErrorState::Fail(EXIT_USER_BREAK);
  }
  PumpWhenDue();
}

void ShellServices::Shutdown() {
  State.CloseOnly = true;
  if (Host.HasWindow()) {
    // A stop inside the extraction finds Install disabled: as Close it is
    // how the user leaves the dialog.
    Host.SetInstallLabel(LoadMessage(MSG_CLOSE));
    Host.EnableInstall(true);
  }
  State.Extracting = false;
  State.FatalStop = true;
  if (Host.HasWindow()) {
    Host.ShowMainWindow();
    // Nothing to read: close at once.
    if (CommentLength == 0 && !State.PaneHasLog) Host.PressInstall();
    while (State.Stop != STOP_CLOSE) {
      Host.PumpMessages();
      if (State.Stop != STOP_CLOSE) Host.WaitForMessages();
    }
  }
  if (Settings.TempMode) Host.RemoveTempFolder();
}
