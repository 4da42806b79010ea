// The script commands that act on the machine: programs to start, files to
// delete, shortcuts, the temporary folder's removal; and the registry. What
// to do is decided by shell/core/launch_rules.h; this file does it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/win32/win32_names.h"
#include "shell/core/launch_rules.h"
#include "shell/win32/win_shell.h"

namespace {

// The launch rules' view of the file system.
class SystemLaunchHost : public LaunchHost {
 public:
  bool Exists(const char* name) override { return FileExists(name, nullptr); }
  bool FullPath(const char* name, char* out, size_t size) override {
    DWORD n = GetFullPathNameA(name, DWORD(size), out, nullptr);
    if (n != 0 && n < size) return true;
    // The ANSI call stops at MAX_PATH where the wide one does not (a
    // target deep in a long destination).
    if (WindowsNtMajor() == 0) return false;
    WideChar nameW[NAME_BUFFER_SIZE];
    WideChar fullW[NAME_BUFFER_SIZE];
    if (!AnsiToWide(name, nameW, NAME_BUFFER_SIZE)) return false;
    n = GetFullPathNameW(AsWide(nameW), NAME_BUFFER_SIZE, reinterpret_cast<wchar_t*>(fullW),
                         nullptr);
    return n != 0 && n < NAME_BUFFER_SIZE && WideToAnsi(fullW, out, size);
  }
};

// The names of one folder: by the ANSI interface, or for a long pattern by
// the wide one with the names made ANSI. What touches a name here is kept
// out of line (noinline): a SystemName takes kilobytes of stack, and
// DeleteTreeBelow, which holds one search per level, recurses once per
// level of a tree that may be hundreds deep.
struct FolderSearch {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  bool Wide = false;
  DWORD Attributes = 0;
  char Name[MAX_PATH];

  template <typename FindData>
  bool Take(BOOL found, const FindData& data) {
    if (!found) return false;
    Attributes = data.dwFileAttributes;
    if (Wide)
      WideToAnsi(reinterpret_cast<const WideChar*>(data.cFileName), Name, sizeof(Name));
    else
      CopyTruncated(Name, reinterpret_cast<const char*>(data.cFileName), sizeof(Name));
    return true;
  }
  __attribute__((noinline)) bool First(const char* pattern) {
    SystemName system(pattern, nullptr);
    Wide = system.Wide != nullptr;
    if (Wide) {
      WIN32_FIND_DATAW found;
      Handle = FindFirstFileW(system.Wide, &found);
      return Take(Handle != INVALID_HANDLE_VALUE, found);
    }
    WIN32_FIND_DATAA found;
    Handle = FindFirstFileA(system.Ansi, &found);
    return Take(Handle != INVALID_HANDLE_VALUE, found);
  }
  bool Next() {
    if (Wide) {
      WIN32_FIND_DATAW found;
      return Take(FindNextFileW(Handle, &found), found);
    }
    WIN32_FIND_DATAA found;
    return Take(FindNextFileA(Handle, &found), found);
  }
  ~FolderSearch() {
    if (Handle != INVALID_HANDLE_VALUE) FindClose(Handle);
  }
  bool IsDots() const { return strcmp(Name, ".") == 0 || strcmp(Name, "..") == 0; }
};

__attribute__((noinline)) bool RemoveFolder(const char* name) {
  SystemName system(name, nullptr);
  return (system.Wide != nullptr ? RemoveDirectoryW(system.Wide) : RemoveDirectoryA(system.Ansi)) !=
         0;
}

// The path DeleteTreeBelow works on: one buffer for the whole walk, so that
// a deep tree costs no more than a find record per level.
char TreePath[NAME_BUFFER_SIZE];

// TreePath's attributes, cleared; a file is removed. (Out of line, as the
// searches are.)
__attribute__((noinline)) DWORD ClearTreeName() {
  DWORD attributes = ReadAttributes(TreePath, nullptr);
  if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
  WriteAttributes(TreePath, nullptr, FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) RemoveFile(TreePath, nullptr);
  return attributes;
}

// Removes TreePath (length characters) and everything below it. A reparse
// point (a junction, a symbolic link) is removed itself and never entered:
// what it names may lie anywhere.
void DeleteTreeBelow(size_t length) {
  DWORD attributes = ClearTreeName();
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && length + 2 < sizeof(TreePath)) {
    memcpy(TreePath + length, "\\*", 3);
    FolderSearch search;
    if (search.First(TreePath)) {
      do {
        if (search.IsDots()) continue;
        size_t added = strlen(search.Name);
        if (length + 1 + added >= sizeof(TreePath)) continue;
        memcpy(TreePath + length + 1, search.Name, added + 1);
        DeleteTreeBelow(length + 1 + added);
      } while (search.Next());
    }
    TreePath[length] = 0;
  }
  RemoveFolder(TreePath);
}

// Deletes name and everything below it, never through a reparse point.
void DeleteTree(const char* name) {
  CopyTruncated(TreePath, name, sizeof(TreePath));
  DeleteTreeBelow(strlen(TreePath));
}

// Whether a folder on the way from the current folder to the names of a
// Delete pattern is a reparse point: the search would then look (and
// delete) where it leads.
bool MaskCrossesReparsePoint(const char* pattern, size_t folderLength) {
  char part[NAME_BUFFER_SIZE];
  CopyTruncated(part, pattern, sizeof(part));
  for (size_t i = folderLength + 1; part[i] != 0; i++) {
    if (part[i] != '\\' && part[i] != '/') continue;
    char kept = part[i];
    part[i] = 0;
    DWORD attributes = ReadAttributes(part, nullptr);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return true;
    part[i] = kept;
  }
  return false;
}

// Shell execution with the process kept, network drives connected, DDE
// waited for and no error interface of the system.
constexpr ULONG PROGRAM_MASK = 0x5C0;
// Waits of a started program.
constexpr DWORD PROGRAM_IDLE_MS = 2000;

}  // namespace

void WaitForProcess(HANDLE process) {
  // The queue is drained without dispatching: the windows stay still.
  while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
}

ProgramOutcome RunProgram(char* commandLine, bool isPresetup) {
  Win32Shell& shell = ModuleShell();
  SystemLaunchHost host;
  static ProgramLaunch plan;
  ProgramOutcome outcome;
  PlanProgram(commandLine, isPresetup, shell.Settings, host, plan);
  if (!plan.Start) return outcome;
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof(info);
  info.fMask = PROGRAM_MASK;
  info.nShow = SW_SHOWNORMAL;
  info.lpVerb = plan.Verb;
  info.lpFile = plan.File;
  info.lpParameters = plan.Parameters[0] != 0 ? plan.Parameters : nullptr;
  if (!ShellExecuteExA(&info)) {
    // Unattended, no system box may wait for a person: the log says it.
    if (shell.Settings.Unattended) {
      RunLogFormat(LOG_CANNOT_START, plan.File);
      outcome.Failed = true;
      return outcome;
    }
    // Again as written, and with the system's own message when it fails.
    info.fMask &= ~ULONG(SEE_MASK_FLAG_NO_UI);
    info.lpFile = plan.WrittenFile;
    if (!ShellExecuteExA(&info)) {
      RunLogFormat(LOG_CANNOT_START, plan.File);
      outcome.Failed = true;
      return outcome;
    }
  }
  bool hidden = false;
  if (plan.Wait) {
    if (shell.MainWindow != nullptr && IsWindowVisible(shell.MainWindow)) {
      ShowWindow(shell.MainWindow, SW_HIDE);
      hidden = true;
    }
    if (info.hProcess != nullptr) {
      WaitForInputIdle(info.hProcess, PROGRAM_IDLE_MS);
      WaitForProcess(info.hProcess);
      DWORD code = 0;
      if (GetExitCodeProcess(info.hProcess, &code)) {
        outcome.Waited = true;
        outcome.ExitCode = code;
        if (code != 0) {
          char line[FORMAT_BUFFER_SIZE];
          FormatString(line, LOG_PROGRAM_EXIT, plan.File, unsigned(code));
          RunLogLine(line);
        }
      }
    }
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (plan.PauseMs > 0) Sleep(DWORD(plan.PauseMs));
  if (hidden) ShowWindow(shell.MainWindow, SW_SHOWNORMAL);
  return outcome;
}

void DeleteMatching(const char* mask) {
  char folder[NAME_BUFFER_SIZE];
  if (CurrentFolderName(folder, sizeof(folder)) == 0) return;
  char pattern[NAME_BUFFER_SIZE];
  if (!DeletePattern(folder, mask, pattern)) return;
  if (MaskCrossesReparsePoint(pattern, strlen(folder))) return;
  FolderSearch search;
  if (!search.First(pattern)) return;
  SystemLaunchHost host;
  do {
    if (search.IsDots()) continue;
    char name[NAME_BUFFER_SIZE];
    CopyTruncated(name, pattern, sizeof(name));
    *NamePartOf(name) = 0;
    if (strlen(name) + strlen(search.Name) >= sizeof(name)) continue;
    strcat(name, search.Name);
    WriteAttributes(name, nullptr, 0);
    // A reparse point is removed as a name (RemoveDirectory, DeleteFile),
    // not entered.
    if ((search.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if ((search.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) RemoveFolder(name);
    } else if ((search.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && WindowsNtMajor() != 4) {
      if (DeleteStopsAtFolder(folder, mask)) break;
      DeleteTree(name);
    }
    if (!FileExists(name, nullptr)) continue;
    if (RemoveFile(name, nullptr)) continue;
    // In use: moved out of the way, removed at the next restart.
    char moved[FORMAT_BUFFER_SIZE];
    InUseName(name, host, moved);
    if (RenameFile(name, nullptr, moved, nullptr) && WindowsNtMajor() != 0) {
      SystemName system(moved, nullptr);
      if (system.Wide != nullptr)
        MoveFileExW(system.Wide, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      else
        MoveFileExA(system.Ansi, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
  } while (search.Next());
}

void CreateShortcut(const ScriptFields& fields) {
  char special[NAME_BUFFER_SIZE] = {};
  LPITEMIDLIST item = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, ShortcutFolderId(fields.Field[0]), &item)) &&
      item != nullptr) {
    SHGetPathFromIDListA(item, special);
    CoTaskMemFree(item);
  }
  SystemLaunchHost host;
  static ShortcutPlan plan;
  plan = ShortcutPlan();
  if (!PlanShortcut(fields, special, host, plan)) return;
  MakeFolderPath(plan.Link, nullptr, true);

  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(plan.TargetPath);
    if (fields.Field[3][0] != 0) link->SetDescription(fields.Field[3]);
    if (fields.Field[5][0] != 0) link->SetIconLocation(fields.Field[5], 0);
    if (plan.Arguments[0] != 0) link->SetArguments(plan.Arguments);
    if (plan.WorkingFolder[0] != 0) link->SetWorkingDirectory(plan.WorkingFolder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // A link deep in a long folder is saved by its long form.
      SystemName name(plan.Link, nullptr, true);
      WideChar wide[NAME_BUFFER_SIZE];
      const wchar_t* saved = name.Wide;
      if (saved == nullptr && AnsiToWide(plan.Link, wide, NAME_BUFFER_SIZE)) saved = AsWide(wide);
      if (saved != nullptr) file->Save(saved, TRUE);
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  if (plan.Folder[0] != 0) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, plan.Folder, nullptr);
}

void RemoveTempFolder() {
  char folder[NAME_BUFFER_SIZE];
  if (CurrentFolderName(folder, sizeof(folder)) == 0) return;
  if (!RemovesTempFolder(folder, ModuleShell().Settings.TempModeDeclined)) return;
  SetCurrentDirectoryA("..");
  DeleteTree(folder);
}

bool ReadRegistryText(HKEY root, const char* key, const char* value, char* out, size_t size) {
  HKEY handle;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD length = DWORD(size - 1);
  LONG result = RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &length);
  RegCloseKey(handle);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  out[length < size ? length : size - 1] = 0;
  return true;
}

void WriteRegistryText(HKEY root, const char* key, const char* value, const char* text) {
  HKEY handle;
  if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 DWORD(strlen(text) + 1));
  RegCloseKey(handle);
}
