// The engine services of the self-extractor: what the engine tells goes into
// the start dialog's info pane, its questions to the prompt dialogs, and a
// cancel pressed in the dialog comes back through StopState. The window side
// is reached through PaneHost; without a window (HasWindow false) texts and
// progress have no visible effect, but the counts and remembered answers
// still change and prompts still decide.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/services.h"
#include "platform/strings.h"
#include "shell/core/replace_policy.h"
#include "shell/core/sfx_settings.h"

class PaneHost {
 public:
  virtual ~PaneHost() = default;
  // The start dialog exists.
  virtual bool HasWindow() = 0;
  // The first line of a run: the HTML view over the pane is withdrawn, the
  // pane shown and emptied.
  virtual void BeginLog() = 0;
  // One line into the info pane: bold dark red for errors, then a line break.
  virtual void AppendLine(bool isError, const char* text) = 0;
  // The line of an entry being extracted or skipped, with the entry's name
  // (ANSI, and UTF-16 when the archive holds that form, else null). A pane
  // shows the line; a host that shows the name by itself may take its wide
  // form, which keeps what the ANSI code page cannot.
  virtual void AppendEntryLine(const char* text, const char* name, const char16_t* wideName) {
    AppendLine(false, text);
  }
  // An error line from one of the system's messages and its arguments (a
  // host that knows the entry's wide name may show it in place of the ANSI
  // one).
  virtual void AppendErrorMessage(const char* format, va_list args) {
    char line[FORMAT_BUFFER_SIZE];
    FormatStringV(line, format, args);
    AppendLine(true, line);
  }
  virtual void SetProgress(int percent) = 0;
  // Dispatches the window messages waiting (Cancel, repaint...). The engine's
  // calls reach it at most every PUMP_INTERVAL_MS: each dispatch is a round
  // trip to the window system, which per call of the engine cost more than
  // the extraction of a small file itself.
  virtual void PumpMessages() = 0;
  // Returns when there is something for PumpMessages to dispatch (a wait
  // with nothing else to do must not spin).
  virtual void WaitForMessages() {}
  virtual uint32_t TickCount() = 0;
  // The system's last-error code, kept across a report.
  virtual uint32_t LastError() = 0;
  virtual void SetLastError(uint32_t code) = 0;
  // The prompt dialogs. name is a 1024-byte buffer where it may change.
  // The replace dialog returns a ReplaceChoice (0 or -1: not shown).
  virtual int RunReplaceDialog(const char* name, uint64_t newSize, uint32_t newDosTime) = 0;
  virtual bool RunRenameDialog(char* name) = 0;
  virtual bool RunNextVolumeDialog(char* volumeName) = 0;
  // The password dialog, owned by the start dialog or by none; fills typed
  // (PasswordText::SIZE bytes). False when cancelled.
  virtual bool RunPasswordDialog(bool owned, const char* name, char* typed) = 0;
  // The start dialog is visible (a header password may be asked before).
  virtual bool MainWindowVisible() = 0;
  // Clears an existing file's attributes so that a read-only one can be
  // replaced.
  virtual void ClearAttributes(const char* name) = 0;
  // The write-error box: true = retry.
  virtual bool AskRetryWrite(const char* name) = 0;
  // UiShutdown's steps on the window: the Install button's text and its
  // enabling, showing the dialog, pressing Install (IDOK), and the TempMode
  // clean-up.
  virtual void SetInstallLabel(const char* text) = 0;
  virtual void EnableInstall(bool enable) = 0;
  virtual void ShowMainWindow() = 0;
  virtual void PressInstall() = 0;
  virtual void RemoveTempFolder() = 0;
};

// How often the engine's calls let the dialog handle its messages: well
// inside the 100 ms in which a Cancel must be answered.
constexpr uint32_t PUMP_INTERVAL_MS = 20;

class ShellServices : public EngineServices {
 public:
  ShellServices(SfxSettings& settings, ShellState& state, PaneHost& host)
      : Settings(settings), State(state), Host(host) {}

  void Message(int id, va_list args) override;
  void LogError(int id, va_list args) override;
  void Log(const char* text) override;
  bool Extracting(const char* name, const char16_t* wideName, bool skipping) override;
  void Progress(uint64_t total, uint64_t done) override;
  // The replace policy (replace_policy.h) over the replace and rename
  // dialogs; Yes to All and No to All are kept in the settings.
  char AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) override;
  bool AskNextVolume(char* volumeName) override;
  bool AskPassword(int kind, const char* name, char* output, size_t size) override;
  void ExtractingFrom(const char* volumeName) override;
  bool AskRetryWrite(const char* name) override;
  void CheckCancel() override;
  void Shutdown() override;

  // The archive comment's length (UiShutdown closes at once when there is
  // neither a comment nor a line to read).
  size_t CommentLength = 0;

 private:
  void AppendPaneLine(bool isError, const char* text);
  void BeginPaneLog();
  void AppendErrorMessage(const char* format, va_list args);
  // Pumps the host's messages when PUMP_INTERVAL_MS passed since the last
  // time (the first call always does).
  void PumpWhenDue();

  SfxSettings& Settings;
  ShellState& State;
  PaneHost& Host;
  bool CancelClockStarted = false;
  uint32_t CancelClockStart = 0;
  bool Pumped = false;
  uint32_t LastPump = 0;
  // The bar's position last set: it is moved only when the percentage
  // changes (-1: never set).
  int ShownPercent = -1;
};
