#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>
#include <shlobj.h>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "shell/core/localizer.h"
#include "shell/win32/win_shell.h"

namespace {

// Texts of windows are read into buffers of this size.
constexpr int WINDOW_TEXT_SIZE = 1024;
// At most this many child windows are translated.
constexpr int MAX_CHILDREN = 512;
// Rich edit: child, visible, border, vertical scroll bar, tab stop,
// read-only, automatic vertical scroll, multi-line.
constexpr DWORD PANE_STYLE = 0x50A10844;
constexpr LPARAM PANE_TEXT_LIMIT = 0x400000;

void TranslateWindowText(HWND window, const char* templateName) {
  char text[WINDOW_TEXT_SIZE];
  if (GetWindowTextA(window, text, sizeof(text)) <= 0) return;
  ModuleLocalizer().Translate(text, text, sizeof(text), templateName, TRANSLATE_DIALOG);
  SetWindowTextA(window, text);
}

}  // namespace

void PrepareDialog(HWND window, UINT message, const char* templateName) {
  if (message == WM_SETFONT) {
    if (ModuleLocalizer().RightToLeft)
      SetWindowLongPtrA(window, GWL_EXSTYLE,
                        GetWindowLongPtrA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    LocalizeDialog(window, templateName);
  }
}

void LocalizeDialog(HWND window, const char* templateName) {
  DialogScaling scale = DialogScale(templateName);
  RECT wr, cr;
  GetWindowRect(window, &wr);
  GetClientRect(window, &cr);
  int frameWidth = int(wr.right - wr.left + 1) - int(cr.right);
  int frameHeight = int(wr.bottom - wr.top + 1) - int(cr.bottom);
  int sx = scale.Horizontal, sy = scale.Vertical;
  if (scale.Scaled)
    SetWindowPos(window, nullptr, 0, 0, int(cr.right) * sx / 100 + frameWidth,
                 int(cr.bottom) * sy / 100 + frameHeight, SWP_NOMOVE | SWP_NOZORDER);
  TranslateWindowText(window, templateName);
  // The child rectangles are screen positions: the offset of the client
  // area inside the window frame is taken off.
  int topOffset = frameHeight - GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(window, GW_CHILD);
  HWND child = first;
  for (int i = 0; i < MAX_CHILDREN && child != nullptr; i++) {
    TranslateWindowText(child, templateName);
    if (scale.Scaled) {
      RECT r;
      GetWindowRect(child, &r);
      SetWindowPos(child, nullptr, int(r.left - wr.left - frameWidth / 2) * sx / 100,
                   int(r.top - wr.top - topOffset) * sy / 100, int(r.right - r.left + 1) * sx / 100,
                   int(r.bottom - r.top + 1) * sy / 100, SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void EnableControl(HWND dialog, int id, bool enable) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) EnableWindow(control, enable ? TRUE : FALSE);
}

void EnableAutoComplete(HWND control) {
  if (control == nullptr || WindowsNtMajor() < 5) return;
  typedef HRESULT(WINAPI * AutoCompleteFunction)(HWND, DWORD);
  // Looked up, not loaded: the shell's libraries bring it along. A failed
  // lookup is tried again at the next call.
  static AutoCompleteFunction autoComplete = nullptr;
  if (autoComplete == nullptr) {
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi != nullptr)
      autoComplete =
          reinterpret_cast<AutoCompleteFunction>(
              reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (autoComplete == nullptr) return;
  char className[80];
  if (GetClassNameA(control, className, sizeof(className)) == 0) className[0] = 0;
  // A combo box completes through its edit field.
  if (lstrcmpiA(className, "EDIT") != 0) control = FindWindowExA(control, nullptr, "EDIT", nullptr);
  // 0x10: file-system names only.
  if (control != nullptr) autoComplete(control, 0x10);
}

HWND SetUpInfoPane(HWND dialog, bool& rich) {
  rich = false;
  HWND edit = GetDlgItem(dialog, ID_INFO_PANE);
  if (edit == nullptr) return nullptr;
  RECT r;
  GetWindowRect(edit, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  // The template's edit gives its id to the rich edit (and takes it back
  // when the rich edit cannot be made).
  SetWindowLongPtrA(edit, GWLP_ID, 0);
  HWND pane = CreateWindowExA(0, "RichEdit", "", PANE_STYLE, r.left, r.top, r.right - r.left + 1,
                              r.bottom - r.top + 1, dialog, reinterpret_cast<HMENU>(ID_INFO_PANE),
                              GetModuleHandleA(nullptr), nullptr);
  if (pane == nullptr) {
    SetWindowLongPtrA(edit, GWLP_ID, ID_INFO_PANE);
    return edit;
  }
  SetWindowPos(pane, edit, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  DestroyWindow(edit);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  if (font != nullptr) SendMessageA(pane, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageA(pane, EM_EXLIMITTEXT, 0, PANE_TEXT_LIMIT);
  rich = true;
  return pane;
}

bool BrowseForFolder(HWND owner, const char* title, char* out) {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return false;
  char displayName[MAX_PATH];
  BROWSEINFOA info = {};
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  // File-system folders only, the new dialog style.
  info.ulFlags = 0x41;
  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  bool chosen = false;
  if (item != nullptr) {
    chosen = SHGetPathFromIDListA(item, out) != FALSE;
    allocator->Free(item);
  }
  allocator->Release();
  return chosen;
}

bool BrowseForFile(HWND owner, const char* title, char* path, const char* mask) {
  // Description and pattern pairs, the list ended by an empty entry.
  char filter[3 * NAME_BUFFER_SIZE];
  size_t length = 0;
  auto add = [&](const char* text) {
    size_t n = strlen(text);
    if (length + n + 2 >= sizeof(filter)) return;
    memcpy(filter + length, text, n + 1);
    length += n + 1;
  };
  if (mask != nullptr && mask[0] != 0) {
    add(mask);
    add(mask);
  }
  add(LoadMessage(MSG_ALL_FILES));
  add("*");
  filter[length] = 0;

  char folder[NAME_BUFFER_SIZE];
  GetPathPart(path, folder, sizeof(folder));
  char current[NAME_BUFFER_SIZE];
  OPENFILENAMEA open = {};
  open.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  open.hwndOwner = owner;
  open.hInstance = GetModuleHandleA(nullptr);
  open.lpstrFilter = filter;
  open.lpstrFile = path;
  open.nMaxFile = NAME_BUFFER_SIZE;
  open.lpstrTitle = title;
  if (folder[0] == 0 && GetCurrentDirectoryA(sizeof(current), current) != 0)
    open.lpstrInitialDir = current;
  // No test file, the path must exist, the current folder stays, no
  // read-only box.
  open.Flags = 0x1080C;
  if (GetOpenFileNameA(&open)) return true;
  // A name the dialog does not take: try once more with an empty one.
  if (CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    path[0] = 0;
    return GetOpenFileNameA(&open) != FALSE;
  }
  return false;
}

void FormatNumber(uint64_t value, char* out) {
  // The first character of the user's thousands separator, read once.
  static bool separatorRead = false;
  static char separator[2];
  if (!separatorRead) {
    char setting[8] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, setting, sizeof(setting));
    separator[0] = setting[0];
    separator[1] = 0;
    separatorRead = true;
  }
  char digits[24];
  FormatDecimal64(value, digits);
  NUMBERFMTA format = {};
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = const_cast<char*>(".");
  format.lpThousandSep = separator;
  format.NegativeOrder = 0;
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, 21) == 0) out[0] = 0;
}
