// The licence dialog and the four questions of the engine services.
#include <windows.h>
#include <shellapi.h>

#include "platform/paths.h"
#include "platform/strings.h"
#include "shell/core/localizer.h"
#include "shell/core/replace_policy.h"
#include "shell/win32/win_shell.h"

namespace {

// The new name of the rename dialog is read with this limit (terminator
// included), shorter than the name buffer on purpose.
constexpr int RENAME_LIMIT = 80;

// Lives on RunReplaceDialog's stack for the whole modal dialog; its address comes in as lParam and
// is kept in DWLP_USER so the button handler can reach Icon, which SetUpReplace fills.
struct ReplaceRequest {
  const char* Name;
  uint64_t NewSize;
  uint32_t NewDosTime;
  HICON Icon;
};

// Date in the user's short format and time without seconds; a part that fails to format is left
// empty, so the line still shows the modified-on message.
void ShowTime(HWND dialog, int id, const SYSTEMTIME& time) {
  char date[50] = {}, clock[50] = {};
  if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, sizeof(date)) == 0)
    date[0] = 0;
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof(clock)) == 0)
    clock[0] = 0;
  char line[FORMAT_BUFFER_SIZE];
  FormatString(line, "%s %s %s", LoadMessage(MSG_MODIFIED_ON), date, clock);
  SetDlgItemTextA(dialog, id, line);
}

// The byte count gets the user's thousands grouping through FormatNumber, then the bytes message.
void ShowSize(HWND dialog, int id, uint64_t size) {
  char number[24];
  FormatNumber(size, number);
  char line[FORMAT_BUFFER_SIZE];
  FormatString(line, "%s %s", number, LoadMessage(MSG_BYTES));
  SetDlgItemTextA(dialog, id, line);
}

// Fills both halves of the question: the file already on disk (icon, time, size) and the incoming
// one (same icon, DOS time, size).
void SetUpReplace(HWND dialog, ReplaceRequest& request) {
  char name[NAME_BUFFER_SIZE];
  // Slashes become backslashes so that the shell icon lookup and FindFirstFileA take the path.
  CopyTruncated(name, request.Name, sizeof(name));
  for (char* p = name; *p != 0; p++)
    if (*p == '/') *p = '\\';
  SetDlgItemTextA(dialog, ID_REPLACE_NAME, name);

  SHFILEINFOA info = {};
  request.Icon = nullptr;
  if (SHGetFileInfoA(name, 0, &info, sizeof(info), SHGFI_ICON) != 0) request.Icon = info.hIcon;
  SendDlgItemMessageA(dialog, ID_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(request.Icon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  // When the existing file cannot be found, the dialog shows only the name and old icon: the new
  // icon, time and size stay empty as well.
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  FILETIME local;
  SYSTEMTIME time;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time))
    ShowTime(dialog, ID_OLD_TIME, time);
  bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A folder has no meaningful size, so none is shown for it.
  if (!folder)
    ShowSize(dialog, ID_OLD_SIZE, (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
  SendDlgItemMessageA(dialog, ID_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(request.Icon), 0);

  // The incoming time is a local DOS time: date in the high half.
  SYSTEMTIME incoming = {};
  // Example of the low half: 0x53CA gives hour 0x53CA>>11 = 10, minute (0x53CA>>5)&0x3F = 30,
  // seconds (0x53CA&0x1F)*2 = 20; DOS time keeps seconds in two-second steps.
  uint32_t dos = request.NewDosTime;
  incoming.wYear = WORD(((dos >> 25) & 0x7F) + 1980);
  incoming.wMonth = WORD((dos >> 21) & 0x0F);
  incoming.wDay = WORD((dos >> 16) & 0x1F);
  incoming.wHour = WORD((dos >> 11) & 0x1F);
  incoming.wMinute = WORD((dos >> 5) & 0x3F);
  incoming.wSecond = WORD((dos & 0x1F) * 2);
  ShowTime(dialog, ID_NEW_TIME, incoming);
  // A folder meeting an incoming zero-size entry shows no new size either.
  if (!(folder && request.NewSize == 0)) ShowSize(dialog, ID_NEW_SIZE, request.NewSize);
}

// Each button maps to one REPLACE_* answer; IDCANCEL (Escape or the close box) answers as the
// Cancel button does.
INT_PTR KIV_WINDOW_CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  PrepareDialog(dialog, message, "REPLACEFILEDLG");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetUpReplace(dialog, *reinterpret_cast<ReplaceRequest*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int result;
  switch (LOWORD(wParam)) {
    case ID_YES: result = REPLACE_YES; break;
    case ID_NO: result = REPLACE_NO; break;
    case ID_YES_ALL: result = REPLACE_YES_TO_ALL; break;
    case ID_RENAME: result = REPLACE_RENAME; break;
    case ID_CANCEL:
    case IDCANCEL: result = REPLACE_CANCEL; break;
    case ID_NO_ALL: result = REPLACE_NO_TO_ALL; break;
    default: return FALSE;
  }
  // One icon handle is shown twice: destroyed once.
  auto* request = reinterpret_cast<ReplaceRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (request != nullptr && request->Icon != nullptr) DestroyIcon(request->Icon);
  EndDialog(dialog, result);
  return TRUE;
}

// lParam is the caller's name buffer: shown in both fields, and on OK overwritten with the typed
// name, at most RENAME_LIMIT bytes with its terminator. Ends with 1 for OK, 0 for Cancel.
INT_PTR KIV_WINDOW_CALLBACK RenameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  PrepareDialog(dialog, message, "RENAMEDLG");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    const char* name = reinterpret_cast<const char*>(lParam);
    SetDlgItemTextA(dialog, ID_RENAME_FROM, name);
    SetDlgItemTextA(dialog, ID_RENAME_TO, name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
    GetDlgItemTextA(dialog, ID_RENAME_TO, name, RENAME_LIMIT);
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

struct PasswordRequest {
  const char* Name;
  char* Typed;
};

// The typed password goes straight into the caller's buffer, read with PasswordText::SIZE as its
// limit, and only on OK.
INT_PTR KIV_WINDOW_CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  PrepareDialog(dialog, message, "GETPASSWORD1");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetDlgItemTextA(dialog, ID_PASSWORD_FILE, reinterpret_cast<PasswordRequest*>(lParam)->Name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    auto* request = reinterpret_cast<PasswordRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
    GetDlgItemTextA(dialog, ID_PASSWORD, request->Typed, int(PasswordText::SIZE));
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

// lParam is the caller's volume-name buffer, shown at start and refilled from the field on OK, up
// to NAME_BUFFER_SIZE.
INT_PTR KIV_WINDOW_CALLBACK NextVolumeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  PrepareDialog(dialog, message, "ASKNEXTVOL");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetDlgItemTextA(dialog, ID_VOLUME_NAME, reinterpret_cast<const char*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  char* volume = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, ID_VOLUME_NAME, volume, NAME_BUFFER_SIZE);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case ID_VOLUME_BROWSE: {
      char mask[NAME_BUFFER_SIZE];
      // The current volume's file name is the file dialog's filter, so that the dialog lists files
      // named like it.
      CopyTruncated(mask, NamePartOf(volume), sizeof(mask));
      // BrowseForFile writes the chosen path into the same buffer; the field is updated only when
      // a file was chosen.
      if (BrowseForFile(dialog, LoadMessage(MSG_NEXT_VOLUME), volume, mask))
        SetDlgItemTextA(dialog, ID_VOLUME_NAME, volume);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Sets up the bitmap and icon, then asks the flow for the licence text; the dialog ends with 1 for
// accept and 0 for decline.
INT_PTR KIV_WINDOW_CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  PrepareDialog(dialog, message, "LICENSEDLG");
  Win32Shell& shell = ModuleShell();
  if (message == WM_INITDIALOG) {
    if (shell.Bitmap != nullptr)
      SendDlgItemMessageA(dialog, ID_LICENSE_BITMAP, STM_SETIMAGE, IMAGE_BITMAP,
                          reinterpret_cast<LPARAM>(shell.Bitmap));
    if (shell.Icon != nullptr)
      SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(shell.Icon));
    const char* text = shell.Flow->RunLicensePass(dialog);
    if (text == nullptr) {
      // No License command: accepted without being shown.
      EndDialog(dialog, 1);
      return TRUE;
    }
    HWND pane = GetDlgItem(dialog, ID_LICENSE_TEXT);
    shell.LicenseViewer.Show(shell.Module, pane, text);
    // The text is handed back once the viewer has it.
    shell.Flow->ReleaseLicense();
    // The licence pane is the first tab stop: left to the dialog manager it
    // would get the focus with its whole text selected. It takes the focus
    // here, for the keys that scroll it, with the caret at the start.
    SetFocus(pane);
    SendMessageA(pane, EM_SETSEL, 0, 0);
    // FALSE tells the dialog manager that the focus was set here; TRUE would let it move the focus
    // to the first tab stop and select the text.
    return FALSE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

// The request lives on this stack frame while the modal dialog runs. Returns a REPLACE_* code, or
// -1 when DialogBoxParamA cannot create the dialog.
int RunReplaceDialog(HWND owner, const char* name, uint64_t newSize, uint32_t newDosTime) {
  ReplaceRequest request{name, newSize, newDosTime, nullptr};
  return int(DialogBoxParamA(ModuleShell().Module, "REPLACEFILEDLG", owner, ReplaceDialogProc,
                             reinterpret_cast<LPARAM>(&request)));
}

// True only for OK (1); Cancel (0) and a dialog that cannot be made (-1) both give false.
bool RunRenameDialog(HWND owner, char* name) {
  return DialogBoxParamA(ModuleShell().Module, "RENAMEDLG", owner, RenameDialogProc,
                         reinterpret_cast<LPARAM>(name)) == 1;
}

// The typed text is written to typed only when OK is pressed.
bool RunPasswordDialog(HWND owner, const char* name, char* typed) {
  PasswordRequest request{name, typed};
  return DialogBoxParamA(ModuleShell().Module, "GETPASSWORD1", owner, PasswordDialogProc,
                         reinterpret_cast<LPARAM>(&request)) == 1;
}

// On true, volumeName holds the name the user confirmed or browsed to.
bool RunNextVolumeDialog(HWND owner, char* volumeName) {
  return DialogBoxParamA(ModuleShell().Module, "ASKNEXTVOL", owner, NextVolumeDialogProc,
                         reinterpret_cast<LPARAM>(volumeName)) == 1;
}
