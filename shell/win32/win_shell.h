// The module's Windows shell: the process-wide objects of a run and the
// pieces the dialogs share. The decisions live in shell/core (InstallFlow,
// ShellServices, the script, the launch rules); what is here puts them on
// windows, the registry, the shell and the kernel.
#pragma once
#include <windows.h>

#include "shell/core/install_flow.h"
#include "shell/core/shell_services.h"
#include "shell/core/sfx_settings.h"
#include "shell/win32/resource_ids.h"
#include "shell/win32/text_viewer.h"

// Window and dialog procedures: 32-bit Windows calls them with a stack
// aligned to 4 bytes only, and the extraction runs beneath the start
// dialog's procedure (with SSE code that keeps 16-byte values on the
// stack): the stack is aligned again on the way in.
#define KIV_WINDOW_CALLBACK __attribute__((force_align_arg_pointer)) CALLBACK

// Everything one run of the module shares; one instance, on SfxMain's stack.
struct Win32Shell {
  SfxSettings Settings;
  ShellState State;
  HINSTANCE Module = nullptr;
  HICON Icon = nullptr;
  HBITMAP Bitmap = nullptr;
  // The start dialog while it exists; OwnerWindow stays after it closed.
  HWND MainWindow = nullptr;
  HWND OwnerWindow = nullptr;
  // The info pane (the rich edit, or the template's edit without one).
  HWND Pane = nullptr;
  bool PaneIsRich = false;
  // The elevated copy started by the relaunch.
  HANDLE Child = nullptr;
  // The log of -l (INVALID_HANDLE_VALUE without one).
  HANDLE Log = INVALID_HANDLE_VALUE;
  // The destination of an unattended run, which has no dialog to hold it.
  char Destination[NAME_BUFFER_SIZE] = {};
  TextViewer StartViewer;
  TextViewer LicenseViewer;
  InstallFlow* Flow = nullptr;
  ShellServices* Services = nullptr;
};

// The run's shell (set by SfxMain for the dialog procedures).
Win32Shell& ModuleShell();

// The whole run: returns the exit code (the entry point ends the process).
int SfxMain();

// --- the run's log (run_log.cpp) ---
// Creates or replaces the log; false when it cannot be opened.
bool OpenRunLog(const char* name);
void CloseRunLog();
// One line (ANSI text; its line breaks become spaces), written in UTF-8;
// nothing without a log.
void RunLogLine(const char* text);
// An entry's line, with the entry's wide name in place of name when given.
void RunLogEntryLine(const char* text, const char* name, const char16_t* wideName);
// format with one "%s" and its argument.
void RunLogFormat(const char* format, const char* argument);

// The unattended run's own lines (the engine's and the script's come from
// the message table).
inline constexpr char LOG_NO_PASSWORD[] = "No password was given with -p for %s";
inline constexpr char LOG_KEPT_FILE[] = "Kept the existing %s (no Overwrite rule)";
inline constexpr char LOG_VOLUME_ABSENT[] = "Volume not found: %s";
inline constexpr char LOG_DECLINED[] = "Declined: %s";
inline constexpr char LOG_CANNOT_START[] = "Cannot start %s";
inline constexpr char LOG_PROGRAM_EXIT[] = "%s ended with exit code %u";
inline constexpr char LOG_EXIT_CODE[] = "Exit code %d";

// --- dialog helpers (dialog_helpers.cpp) ---
// Called first by every dialog procedure: the layout direction at
// WM_SETFONT, the translation (and scaling) at WM_INITDIALOG.
void PrepareDialog(HWND window, UINT message, const char* templateName);
void LocalizeDialog(HWND window, const char* templateName);
void EnableControl(HWND dialog, int id, bool enable);
void EnableAutoComplete(HWND control);
bool BrowseForFolder(HWND owner, const char* title, char* out);
// path holds NAME_BUFFER_SIZE bytes; mask may be null.
bool BrowseForFile(HWND owner, const char* title, char* path, const char* mask);
// value with the user's thousands separator; out holds 21 bytes (empty when
// the result does not fit).
void FormatNumber(uint64_t value, char* out);
// Replaces the template's edit control ID_INFO_PANE by a read-only rich edit.
HWND SetUpInfoPane(HWND dialog, bool& rich);

// --- prompt dialogs (prompt_dialogs.cpp) ---
INT_PTR KIV_WINDOW_CALLBACK LicenseDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int RunReplaceDialog(HWND owner, const char* name, uint64_t newSize, uint32_t newDosTime);
bool RunRenameDialog(HWND owner, char* name);
bool RunPasswordDialog(HWND owner, const char* name, char* typed);
bool RunNextVolumeDialog(HWND owner, char* volumeName);

// --- the commands that act on the machine (system_actions.cpp) ---
ProgramOutcome RunProgram(char* commandLine, bool isPresetup);
void WaitForProcess(HANDLE process);
void DeleteMatching(const char* mask);
void CreateShortcut(const ScriptFields& fields);
void RemoveTempFolder();
// The registry places of the script.
bool ReadRegistryText(HKEY root, const char* key, const char* value, char* out, size_t size);
void WriteRegistryText(HKEY root, const char* key, const char* value, const char* text);
