// SfxMain and the start dialog: the run's set-up, the dialog procedure that
// forwards to InstallFlow, and the two hosts (FlowHost for the flow and the
// script, PaneHost for the engine services) over the dialog's windows.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstring>

#include "common/error_state.h"
#include "common/services.h"
#include "common/wipe.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/strings.h"
#include "platform/win32/win32_names.h"
#include "shell/core/command_line.h"
#include "shell/core/localizer.h"
#include "shell/win32/win_shell.h"

namespace {

constinit Win32Shell* TheShell = nullptr;

// The caret goes past any text the pane can hold.
constexpr LONG PANE_END = 100000000;
// Error lines are bold and dark red.
constexpr COLORREF ERROR_COLOUR = RGB(160, 0, 0);
// The relaunched copy is given this long to show its window.
constexpr DWORD RELAUNCH_IDLE_MS = 10000;
constexpr DWORD RELAUNCH_PAUSE_MS = 500;

void LogExitCode(int code) {
  char line[FORMAT_BUFFER_SIZE];
  FormatString(line, LOG_EXIT_CODE, code);
  RunLogLine(line);
}

// The pane gathers the engine's lines while the flow runs the extraction.
class Win32PaneHost;

class Win32FlowHost : public FlowHost {
 public:
  Win32FlowHost(Win32Shell& shell, Win32PaneHost& pane) : S(shell), Pane(pane) {}

  // ScriptHost
  bool ExpandEnvironment(const char* text, char* out, size_t size) override {
    DWORD n = ExpandEnvironmentStringsA(text, out, DWORD(size));
    return n != 0 && n <= size;
  }
  bool ReadProgramFilesDir(char* out, size_t size) override {
    return ReadRegistryText(HKEY_LOCAL_MACHINE, PROGRAM_FILES_KEY, PROGRAM_FILES_VALUE, out, size);
  }
  bool ReadSavedDestination(const char* valueName, char* out, size_t size) override {
    return ReadRegistryText(HKEY_CURRENT_USER, SAVED_DESTINATIONS_KEY, valueName, out, size);
  }
  void WriteSavedDestination(const char* valueName, const char* folder) override {
    WriteRegistryText(HKEY_CURRENT_USER, SAVED_DESTINATIONS_KEY, valueName, folder);
  }
  bool TempFolder(char* out, size_t size) override {
    DWORD n = GetTempPathA(DWORD(size), out);
    if (n != 0 && n < size) return true;
    out[0] = 0;
    return false;
  }
  bool NameExists(const char* name) override {
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
  }
  void SetTitle(void* window, const char* title) override {
    if (window != nullptr) SetWindowTextA(static_cast<HWND>(window), title);
  }
  void ShowDestination(const char* folder) override {
    if (S.MainWindow == nullptr)
      CopyTruncated(S.Destination, folder, sizeof(S.Destination));
    else
      SetDlgItemTextA(S.MainWindow, ID_DESTINATION, folder);
  }
  void AddDestinationChoice(const char* folder) override {
    SendDlgItemMessageA(S.MainWindow, ID_DESTINATION, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(folder));
  }
  bool AskYesNo(void* window, const char* question, const char* title) override {
    if (S.Settings.Unattended) {
      RunLogFormat(LOG_DECLINED, question);
      return false;
    }
    return MessageBoxA(static_cast<HWND>(window), question, title, MB_YESNO | MB_ICONQUESTION) ==
           IDYES;
  }
  void EndStartDialog(int result) override {
    if (S.MainWindow != nullptr) EndDialog(S.MainWindow, result);
  }
  void DeleteMatching(const char* mask) override { ::DeleteMatching(mask); }
  ProgramOutcome RunProgram(char* commandLine, bool isPresetup) override {
    return ::RunProgram(commandLine, isPresetup);
  }
  void CreateShortcut(const ScriptFields& fields) override { ::CreateShortcut(fields); }

  // FlowHost
  char* ReadComment(size_t& length) override {
    return ReadArchiveComment(S.Settings.ModulePath, length);
  }
  void CurrentFolder(char* out, size_t size) override {
    if (CurrentFolderName(out, DWORD(size)) == 0) out[0] = 0;
  }
  void ShowText(const char* text) override { S.StartViewer.Show(S.Module, S.Pane, text); }
  int RunLicenseDialog() override {
    return int(DialogBoxParamA(S.Module, "LICENSEDLG", nullptr, LicenseDialogProc, 0));
  }
  void EnableDestination(bool enable) override {
    EnableControl(S.MainWindow, ID_DESTINATION, enable);
  }
  void EnableBrowse(bool enable) override { EnableControl(S.MainWindow, ID_BROWSE, enable); }
  void EnableInstall(bool enable) override { EnableControl(S.MainWindow, IDOK, enable); }
  void StartInstall(bool synchronous) override {
    // Unattended there is no dialog to press Install in: the flow goes on.
    if (S.MainWindow == nullptr)
      S.Flow->Install();
    else if (synchronous)
      SendMessageA(S.MainWindow, WM_COMMAND, IDOK, 0);
    else
      PostMessageA(S.MainWindow, WM_COMMAND, IDOK, 0);
  }
  void ReadDestination(char* out, size_t size) override {
    if (S.MainWindow == nullptr)
      CopyTruncated(out, S.Destination, size);
    else if (GetDlgItemTextA(S.MainWindow, ID_DESTINATION, out, int(size)) == 0) out[0] = 0;
  }
  void ClearPane() override {
    if (S.Pane != nullptr) SetWindowTextA(S.Pane, "");
  }
  void FocusPane() override {
    if (S.Pane != nullptr) SetFocus(S.Pane);
  }
  uint32_t CreateFolderPath(const char* folder) override {
    MakeFolderPath(folder, nullptr, true);
    SystemName name(folder, nullptr);
    if (name.Wide != nullptr ? CreateDirectoryW(name.Wide, nullptr)
                             : CreateDirectoryA(name.Ansi, nullptr))
      return 0;
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS ? 0 : error;
  }
  uint32_t SetCurrentFolder(const char* folder) override {
    return EnterFolderName(folder) ? 0 : GetLastError();
  }
  uint32_t CreateProbe(const char* name) override {
    // Tests under Wine cannot deny a folder to the user: with
    // KIVSFX_TEST_PROBE=fail the probe answers as a denied folder does, so
    // that they see the relaunch taken. It can only ask for elevation.
    char hook[8];
    if (GetEnvironmentVariableA("KIVSFX_TEST_PROBE", hook, sizeof(hook)) == 4 &&
        lstrcmpiA(hook, "fail") == 0)
      return ERROR_ACCESS_DENIED;
    DiskFile probe;
    probe.ReportErrors = false;
    if (probe.Create(name, nullptr)) return 0;  // removed again when probe ends
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_ACCESS_DENIED;
  }
  int WindowsNtMajor() override { return ::WindowsNtMajor(); }
  uint32_t TickCount() override { return GetTickCount(); }
  bool RelaunchElevated(const char* params) override {
    char self[NAME_BUFFER_SIZE];
    if (GetModuleFileNameA(nullptr, self, sizeof(self)) == 0) return false;
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = S.MainWindow;
    info.lpVerb = "runas";
    info.lpFile = self;
    info.lpParameters = params;
    info.lpDirectory = ".";
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&info)) return false;
    if (info.hProcess != nullptr) WaitForInputIdle(info.hProcess, RELAUNCH_IDLE_MS);
    Sleep(RELAUNCH_PAUSE_MS);
    S.Child = info.hProcess;
    return true;
  }
  void ShowMessageBox(const char* text, const char* caption, unsigned flags) override {
    RunLogLine(text);
    if (!S.Settings.Unattended) MessageBoxA(S.MainWindow, text, caption, flags);
  }
  int RunExtraction(ExtractRequest& request) override;
  void SetInstallLabel(const char* text) override {
    if (S.MainWindow != nullptr) SetDlgItemTextA(S.MainWindow, IDOK, text);
  }
  void RemoveTempFolder() override { ::RemoveTempFolder(); }
  void LogLine(const char* text) override { RunLogLine(text); }
  int WaitForChild() override {
    if (S.Child == nullptr) return -1;
    WaitForProcess(S.Child);
    DWORD code = 0;
    if (!GetExitCodeProcess(S.Child, &code)) return -1;
    return int(code);
  }

 private:
  Win32Shell& S;
  Win32PaneHost& Pane;
};

class Win32PaneHost : public PaneHost {
 public:
  explicit Win32PaneHost(Win32Shell& shell) : S(shell) {}

  // The unattended run has no dialog: its lines go to the log alone.
  bool HasWindow() override { return S.MainWindow != nullptr || S.Settings.Unattended; }
  void BeginLog() override {
    if (S.MainWindow == nullptr) return;
    S.StartViewer.Close();
    if (S.Pane == nullptr) return;
    ShowWindow(S.Pane, SW_SHOW);
    SetWindowTextA(S.Pane, "");
  }
  void AppendEntryLine(const char* text, const char* name, const char16_t* wideName) override {
    RunLogEntryLine(text, name, wideName);
    AppendPaneLine(false, text);
  }
  void AppendLine(bool isError, const char* text) override {
    RunLogLine(text);
    AppendPaneLine(isError, text);
  }
  // While the engine runs, plain lines are gathered and given to the pane
  // together: a rich edit lays out, scrolls and repaints its whole text at
  // every append, which per line cost more than a small file's extraction.
  // An error line is written at once, with its weight and colour, after the
  // lines before it.
  void AppendPaneLine(bool isError, const char* text) {
    if (S.Pane == nullptr) return;
    if (!Batching || isError) {
      FlushPane();
      WritePane(isError, text);
      return;
    }
    // A line is at most a formatted message: it always fits an empty batch.
    size_t length = strlen(text);
    if (PendingLength + length + 3 > sizeof(Pending)) FlushPane();
    if (PendingLength != 0) {
      Pending[PendingLength++] = '\r';
      Pending[PendingLength++] = '\n';
    }
    memcpy(Pending + PendingLength, text, length);
    PendingLength += length;
    FlushPaneWhenDue();
  }
  // The engine's run: lines are gathered from Start until End, which shows
  // what is left.
  void StartBatching() { Batching = true; }
  void EndBatching() {
    FlushPane();
    Batching = false;
  }
  // A visible pane is given the lines every PANE_FLUSH_MS, and a while
  // longer when its text has grown so long that showing it takes time: the
  // pane never takes more than a fraction of the run. A hidden dialog (a
  // silent run) is given them when it appears or when they fill the batch.
  void FlushPaneWhenDue() {
    if (PendingLength != 0 &&
        GetTickCount() - LastFlush >= PANE_FLUSH_MS + PANE_COST_FACTOR * FlushCost &&
        IsWindowVisible(S.MainWindow))
      FlushPane();
  }
  __attribute__((noinline)) void FlushPane() {
    DWORD start = GetTickCount();
    LastFlush = start;
    if (PendingLength == 0) return;
    Pending[PendingLength] = 0;
    PendingLength = 0;
    // Drawn once when the text is in, not at each step of putting it there.
    SendMessageA(S.Pane, WM_SETREDRAW, FALSE, 0);
    WritePane(false, Pending);
    SendMessageA(S.Pane, WM_SETREDRAW, TRUE, 0);
    SendMessageA(S.Pane, EM_SCROLLCARET, 0, 0);
    RedrawWindow(S.Pane, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
    LastFlush = GetTickCount();
    FlushCost = LastFlush - start;
  }
  // text and a line break at the pane's end.
  void WritePane(bool isError, const char* text) {
    HWND pane = S.Pane;
    if (!S.PaneIsRich) {
      // The plain edit: no weight or colour.
      SendMessageA(pane, EM_SETSEL, PANE_END, PANE_END);
      SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
      SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
      return;
    }
    CHARRANGE end = {PANE_END, PANE_END};
    SendMessageA(pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    CHARFORMATA format = {};
    format.cbSize = sizeof(format);
    SendMessageA(pane, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    format.dwMask = CFM_BOLD;
    if (isError) {
      format.dwMask |= CFM_COLOR;
      format.dwEffects = CFE_BOLD;
      format.crTextColor = ERROR_COLOUR;
    }
    SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    SendMessageA(pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    if (isError) {
      format.dwEffects = CFE_AUTOCOLOR;
      SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
  }
  void SetProgress(int percent) override {
    if (S.MainWindow != nullptr)
      SendDlgItemMessageA(S.MainWindow, ID_PROGRESS, PBM_SETPOS, WPARAM(percent), 0);
  }
  void PumpMessages() override {
    FlushPaneWhenDue();
    // Bounded: messages that keep coming (a held key's repeats) do not
    // hold the extraction up.
    MSG message;
    for (int i = 0; i < PUMP_MESSAGE_LIMIT && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
         i++) {
      // The dialog manager's loop does not run during an extraction: Escape
      // on the dialog is its Cancel button here too.
      if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && S.MainWindow != nullptr &&
          (message.hwnd == S.MainWindow || IsChild(S.MainWindow, message.hwnd))) {
        SendMessageA(S.MainWindow, WM_COMMAND, IDCANCEL, 0);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  void WaitForMessages() override {
    // Also wakes for messages seen but not yet taken (a pump takes a bounded
    // number at a time).
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  uint32_t TickCount() override { return GetTickCount(); }
  uint32_t LastError() override { return GetLastError(); }
  void SetLastError(uint32_t code) override { ::SetLastError(code); }
  // The lines before a question are shown with it.
  int RunReplaceDialog(const char* name, uint64_t newSize, uint32_t newDosTime) override {
    FlushPane();
    if (S.Settings.Unattended) {
      // Without an Overwrite rule the file that is there stays: a warning.
      RunLogFormat(LOG_KEPT_FILE, name);
      ErrorState::Record(EXIT_WARNING);
      return REPLACE_NO;
    }
    return ::RunReplaceDialog(S.MainWindow, name, newSize, newDosTime);
  }
  bool RunRenameDialog(char* name) override { return ::RunRenameDialog(S.MainWindow, name); }
  bool RunNextVolumeDialog(char* volumeName) override {
    FlushPane();
    if (S.Settings.Unattended) {
      RunLogFormat(LOG_VOLUME_ABSENT, volumeName);
      return false;
    }
    return ::RunNextVolumeDialog(S.MainWindow, volumeName);
  }
  bool RunPasswordDialog(bool owned, const char* name, char* typed) override {
    FlushPane();
    if (S.Settings.Unattended) {
      // Nobody can type one: declined, as Cancel would.
      RunLogFormat(LOG_NO_PASSWORD, name);
    } else if (::RunPasswordDialog(owned ? S.MainWindow : nullptr, name, typed)) {
      return true;
    }
    // Cancel is the user's break and the run's outcome: recorded now, so that
    // the warning the engine records for the entries left unwritten does not
    // take its place.
    ErrorState::Record(EXIT_USER_BREAK);
    return false;
  }
  bool MainWindowVisible() override {
    return S.MainWindow != nullptr && IsWindowVisible(S.MainWindow);
  }
  void ClearAttributes(const char* name) override { SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL); }
  bool AskRetryWrite(const char* name) override {
    FlushPane();
    // Unattended, nobody can free the disk: the caller reports the error.
    if (S.Settings.Unattended) return false;
    char text[FORMAT_BUFFER_SIZE];
    FormatString(text, LoadMessage(MSG_WRITE_ERROR), name);
    // The caller may still ask for the system's error after the box.
    DWORD error = GetLastError();
    bool retry = MessageBoxA(S.OwnerWindow, text, LoadMessage(MSG_ERROR),
                             MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
    ::SetLastError(error);
    return retry;
  }
  void SetInstallLabel(const char* text) override {
    if (S.MainWindow != nullptr) SetDlgItemTextA(S.MainWindow, IDOK, text);
  }
  void EnableInstall(bool enable) override {
    if (S.MainWindow != nullptr) EnableControl(S.MainWindow, IDOK, enable);
  }
  // A fatal stop: the process ends with the code recorded by now, and
  // nothing of the run's own end follows, so the log is told here.
  void ShowMainWindow() override {
    EndBatching();
    LogExitCode(ErrorState::Code);
    if (S.MainWindow != nullptr) {
      ShowWindow(S.MainWindow, SW_SHOWNORMAL);
      return;
    }
    // Unattended nobody reads a pane: the run ends as after Close.
    S.State.Stop = STOP_CLOSE;
  }
  void PressInstall() override {
    if (S.MainWindow != nullptr) SendMessageA(S.MainWindow, WM_COMMAND, IDOK, 0);
  }
  void RemoveTempFolder() override { ::RemoveTempFolder(); }

 private:
  // Gathered lines are shown at most this often (and at least when the
  // dialog pumps its messages after that).
  static constexpr DWORD PANE_FLUSH_MS = 40;
  static constexpr DWORD PANE_COST_FACTOR = 4;
  static constexpr int PUMP_MESSAGE_LIMIT = 64;
  Win32Shell& S;
  bool Batching = false;
  DWORD LastFlush = 0;
  // How long the last showing of the gathered lines took.
  DWORD FlushCost = 0;
  size_t PendingLength = 0;
  char Pending[16384];
};

int Win32FlowHost::RunExtraction(ExtractRequest& request) {
  Pane.StartBatching();
  int code = ::RunExtraction(request);
  Pane.EndBatching();
  return code;
}

INT_PTR KIV_WINDOW_CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  PrepareDialog(dialog, message, "STARTDLG");
  Win32Shell& shell = ModuleShell();
  if (message == WM_INITDIALOG) {
    shell.MainWindow = shell.OwnerWindow = dialog;
    if (shell.Icon != nullptr)
      SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(shell.Icon));
    if (shell.Bitmap != nullptr)
      SendDlgItemMessageA(dialog, ID_SIDE_BITMAP, STM_SETIMAGE, IMAGE_BITMAP,
                          reinterpret_cast<LPARAM>(shell.Bitmap));
    shell.Pane = SetUpInfoPane(dialog, shell.PaneIsRich);
    EnableAutoComplete(GetDlgItem(dialog, ID_DESTINATION));
    shell.Flow->SetUp(dialog);
    shell.Services->CommentLength = shell.Flow->CommentLength();
    return TRUE;
  }
  // Giving the focus back to the info pane when the dialog is activated
  // again (after an error box, when a hidden dialog is shown), the dialog
  // manager selects all of its text: the selection is dropped after it.
  if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE && shell.Pane != nullptr)
    PostMessageA(shell.Pane, EM_SETSEL, WPARAM(-1), 0);
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      shell.Flow->Install();
      return TRUE;
    case IDCANCEL:
      shell.Flow->Cancel();
      return TRUE;
    case ID_BROWSE: {
      char folder[NAME_BUFFER_SIZE];
      if (BrowseForFolder(dialog, LoadMessage(MSG_SELECT_FOLDER), folder))
        SetDlgItemTextA(dialog, ID_DESTINATION, folder);
      return TRUE;
    }
  }
  return FALSE;
}

// Loads the libraries of the rich edit control and registers the common
// controls (also the newer ones where the library offers them).
void StartUiModules(HMODULE libraries[2]) {
  libraries[0] = LoadLibraryA("riched32.dll");
  libraries[1] = LoadLibraryA("riched20.dll");
  InitCommonControls();
  HMODULE controls = LoadLibraryA("COMCTL32.DLL");
  if (controls != nullptr) {
    typedef BOOL(WINAPI * InitFunction)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitFunction>(
        reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
    if (init != nullptr) {
      INITCOMMONCONTROLSEX classes = {8, 0x7FF};
      init(&classes);
    }
    FreeLibrary(controls);
  }
}

}  // namespace

Win32Shell& ModuleShell() { return *TheShell; }

int SfxMain() {
  Win32Shell shell;
  TheShell = &shell;
  SfxSettings& settings = shell.Settings;

  const char* line = GetCommandLineA();
  if (line != nullptr && line[0] != 0) {
    ParseCommandLine(line, settings);
    SetEnvironmentVariableA("sfxcmd", line);
  }
  GetModuleFileNameA(nullptr, settings.ModulePath, sizeof(settings.ModulePath));
  SetEnvironmentVariableA("sfxname", settings.ModulePath);

  shell.Module = GetModuleHandleA(nullptr);
  HMODULE libraries[2] = {nullptr, nullptr};
  if (!settings.Unattended) {
    shell.Icon = LoadIconA(shell.Module, MAKEINTRESOURCEA(ICON_MODULE));
    shell.Bitmap = LoadBitmapA(shell.Module, MAKEINTRESOURCEA(BITMAP_SIDE));
    StartUiModules(libraries);
  }
  ModuleLocalizer().Load(settings.ModulePath,
                         FindResourceA(shell.Module, "RTL", RT_DIALOG) != nullptr);
  // A log asked for and not made is the run's failure: nothing is installed
  // unlogged.
  if (settings.LogPath[0] != 0 && !OpenRunLog(settings.LogPath)) {
    char text[FORMAT_BUFFER_SIZE];
    FormatString(text, LoadMessage(MSG_CANNOT_CREATE), settings.LogPath);
    if (!settings.Unattended) MessageBoxA(nullptr, text, LoadMessage(MSG_ERROR), MB_ICONERROR);
    ErrorState::Record(EXIT_CREATE);
    for (HMODULE library : libraries)
      if (library != nullptr) FreeLibrary(library);
    ModuleLocalizer().Release();
    settings.Password.Clear();
    return ErrorState::Code;
  }

  Win32PaneHost paneHost(shell);
  Win32FlowHost flowHost(shell, paneHost);
  InstallFlow flow(settings, shell.State, flowHost);
  ShellServices services(settings, shell.State, paneHost);
  shell.Flow = &flow;
  shell.Services = &services;
  SetEngineServices(&services);

  if (settings.Unattended) {
    // No dialog at all (none may wait for a person, and there may be no
    // display to make one on): the flow runs its set-up and Install at
    // once, the hosts answering every question.
    flow.SetUp(nullptr);
    services.CommentLength = flow.CommentLength();
  } else if (DialogBoxParamA(shell.Module, "STARTDLG", nullptr, StartDialogProc, 0) == -1 &&
             shell.MainWindow == nullptr) {
    // Without its dialog (no desktop or display to make it on) nothing was
    // installed, also with -s: the run must not end as a success.
    ErrorState::Record(EXIT_FATAL);
  }

  shell.MainWindow = nullptr;
  shell.Pane = nullptr;
  shell.StartViewer.Destroy();
  shell.LicenseViewer.Destroy();
  for (HMODULE library : libraries)
    if (library != nullptr) FreeLibrary(library);
  // The temporary folder, the typed password, a cancel's code, the wait
  // for an elevated copy.
  int code = flow.Finish();
  LogExitCode(code);
  CloseRunLog();
  if (shell.Child != nullptr) CloseHandle(shell.Child);
  if (shell.Icon != nullptr) DestroyIcon(shell.Icon);
  if (shell.Bitmap != nullptr) DeleteObject(shell.Bitmap);
  SetEngineServices(nullptr);
  ModuleLocalizer().Release();
  settings.Password.Clear();
  return code;
}
