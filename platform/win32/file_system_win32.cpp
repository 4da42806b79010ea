// The file system by name on Windows: the A or W form of each call as the
// name and the system allow, the folder search of FindFirstFile, and the
// system's local-time conversions.
#include <windows.h>

#include <cstring>

#include "platform/file_backend.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/win32/win32_names.h"

namespace {

template <typename C>
bool IsSeparatorOf(C c) {
  return c == C('\\') || c == C('/');
}

// Whether path may need the long form: a relative one (its length is known
// once it is made full), an absolute one beyond the limit; never one already
// in a "\\?\" or "\\.\" form. (In an ANSI name ':' is never a trail byte.)
template <typename C>
bool MayBeLong(const C* path) {
  size_t length = 0;
  while (path[length] != 0) length++;
  if (length == 0) return false;
  bool share = IsSeparatorOf(path[0]) && IsSeparatorOf(path[1]);
  if (share && (path[2] == C('?') || path[2] == C('.')) && IsSeparatorOf(path[3])) return false;
  bool drive = path[1] == C(':') && IsSeparatorOf(path[2]);
  return !(share || drive) || length > SHORT_PATH_LIMIT;
}

FileError LastError = FILE_ERROR_NONE;

// Remembers why the last operation failed; the system's code stays readable.
bool Failed() {
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED)
    LastError = FILE_ERROR_ACCESS_DENIED;
  else if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND)
    LastError = FILE_ERROR_PATH_NOT_FOUND;
  else
    LastError = FILE_ERROR_OTHER;
  return false;
}

bool Succeeded() {
  LastError = FILE_ERROR_NONE;
  return true;
}

DWORD AttributesOf(const SystemName& name) {
  return name.Wide != nullptr ? GetFileAttributesW(name.Wide) : GetFileAttributesA(name.Ansi);
}

bool SetAttributesOf(const SystemName& name, DWORD attributes) {
  return (name.Wide != nullptr ? SetFileAttributesW(name.Wide, attributes)
                               : SetFileAttributesA(name.Ansi, attributes)) != 0;
}

// The FILETIME of a present time, or null.
const FILETIME* PresentTime(const DateTime* time, FILETIME* storage) {
  uint64_t ticks;
  if (time == nullptr || !time->IsSet() || !time->ToFileTime(&ticks)) return nullptr;
  *storage = FileTimeOf(ticks);
  return storage;
}

// What both search data records share, once the names are in place.
template <typename FindData>
void FillCommon(const FindData& found, DirEntry* entry) {
  entry->FileSize = uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  entry->FileAttr = found.dwFileAttributes;
  entry->UnixMode = 0;
  entry->IsFolder = IsFolderAttr(entry->FileAttr);
  entry->RawTimes[RAW_CREATED] = TicksOf(found.ftCreationTime);
  entry->RawTimes[RAW_ACCESSED] = TicksOf(found.ftLastAccessTime);
  entry->RawTimes[RAW_MODIFIED] = TicksOf(found.ftLastWriteTime);
  entry->ModifiedAt.FromFileTime(entry->RawTimes[RAW_MODIFIED]);
  entry->CreatedAt.FromFileTime(entry->RawTimes[RAW_CREATED]);
  entry->AccessedAt.FromFileTime(entry->RawTimes[RAW_ACCESSED]);
  entry->DosModTime = entry->ModifiedAt.ToDos();
  if (IsPrintableAsciiW(entry->FoundPathW)) entry->FoundPathW[0] = 0;
}

// A failed start: "nothing there" is no error.
void StartFailed(DirEntry* entry) {
  DWORD code = GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_NO_MORE_FILES)
    entry->ScanError = true;
}

HANDLE StepWide(HANDLE handle, const char* mask, const WideChar* maskW, DirEntry* entry) {
  WideChar pattern[NAME_BUFFER_SIZE];
  if (maskW != nullptr && maskW[0] != 0)
    CopyTruncatedW(pattern, maskW, NAME_BUFFER_SIZE);
  else
    AnsiToWide(mask != nullptr ? mask : "", pattern, NAME_BUFFER_SIZE);
  size_t prefix = size_t(NamePartOfW(pattern) - pattern);
  WIN32_FIND_DATAW found;
  for (;;) {
    if (handle == nullptr) {
      SystemName system(nullptr, pattern, true);
      handle = FindFirstFileW(system.Wide, &found);
      if (handle == INVALID_HANDLE_VALUE) {
        StartFailed(entry);
        return nullptr;
      }
    } else if (!FindNextFileW(handle, &found)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) entry->ScanError = true;
      return nullptr;
    }
    const WideChar* name = reinterpret_cast<const WideChar*>(found.cFileName);
    size_t length = LengthW(name);
    // A path cut short would name some other file: such a match is passed over.
    if (prefix + length >= NAME_BUFFER_SIZE) continue;
    memcpy(entry->FoundPathW, pattern, prefix * sizeof(WideChar));
    memcpy(entry->FoundPathW + prefix, name, (length + 1) * sizeof(WideChar));
    WideToAnsi(entry->FoundPathW, entry->FoundPath, NAME_BUFFER_SIZE);
    WideToAnsi(reinterpret_cast<const WideChar*>(found.cAlternateFileName), entry->ShortName,
               NAME_BUFFER_SIZE);
    FillCommon(found, entry);
    return handle;
  }
}

HANDLE StepAnsi(HANDLE handle, const char* mask, const WideChar* maskW, DirEntry* entry) {
  char pattern[NAME_BUFFER_SIZE];
  if (mask != nullptr && mask[0] != 0)
    CopyTruncated(pattern, mask, NAME_BUFFER_SIZE);
  else
    WideToAnsi(EmptyIfNull(maskW), pattern, NAME_BUFFER_SIZE);
  size_t prefix = size_t(NamePartOf(pattern) - pattern);
  WIN32_FIND_DATAA found;
  for (;;) {
    if (handle == nullptr) {
      handle = FindFirstFileA(pattern, &found);
      if (handle == INVALID_HANDLE_VALUE) {
        StartFailed(entry);
        return nullptr;
      }
    } else if (!FindNextFileA(handle, &found)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) entry->ScanError = true;
      return nullptr;
    }
    size_t length = strlen(found.cFileName);
    if (prefix + length >= NAME_BUFFER_SIZE) continue;
    memcpy(entry->FoundPath, pattern, prefix);
    memcpy(entry->FoundPath + prefix, found.cFileName, length + 1);
    AnsiToWide(entry->FoundPath, entry->FoundPathW, NAME_BUFFER_SIZE);
    CopyTruncated(entry->ShortName, found.cAlternateFileName, NAME_BUFFER_SIZE);
    FillCommon(found, entry);
    return handle;
  }
}

}  // namespace

bool LongPathForm(const WideChar* path, WideChar* out, size_t size) {
  // The full path goes 6 units in: "\\?\UNC" then takes the place of the
  // share's first separator, "\\?\" goes before a drive.
  constexpr size_t AT = 6;
  if (!MayBeLong(path) || size <= AT) return false;
  WideChar* full = out + AT;
  DWORD length = GetFullPathNameW(AsWide(path), DWORD(size - AT), reinterpret_cast<wchar_t*>(full),
                                  nullptr);
  if (length == 0 || length >= size - AT || length <= SHORT_PATH_LIMIT) return false;
  static const WideChar UNC[] = u"\\\\?\\UNC";
  if (IsSeparatorOf(full[0]) && IsSeparatorOf(full[1])) {
    // "\\.\device", or a share whose full path came out as "\\?\...".
    if (full[2] == u'.' || full[2] == u'?') return false;
    memcpy(out, UNC, 7 * sizeof(WideChar));
    out[7] = u'\\';
    return true;
  }
  if (full[1] != u':' || !IsSeparatorOf(full[2])) return false;
  memmove(out + 4, full, (length + 1) * sizeof(WideChar));
  memcpy(out, UNC, 4 * sizeof(WideChar));
  return true;
}

SystemName::SystemName(const char* name, const WideChar* nameW, bool wideWanted)
    : Wide(nullptr), Ansi(nullptr), IsLong(false) {
  bool wideGiven = UseWideName(nameW);
  if (WindowsNtMajor() != 0) {
    const WideChar* text = nameW != nullptr ? nameW : u"";
    if (!wideGiven && name != nullptr && (wideWanted || MayBeLong(name))) {
      AnsiToWide(name, Converted, NAME_BUFFER_SIZE);
      text = Converted;
    }
    IsLong = LongPathForm(text, Long, LONG_NAME_SIZE);
    if (IsLong) {
      Wide = AsWide(Long);
      return;
    }
    if (wideGiven || wideWanted) {
      Wide = AsWide(text);
      return;
    }
  }
  Ansi = AnsiName(name, nameW, AnsiStorage, sizeof(AnsiStorage));
}

DWORD CurrentFolderName(char* out, DWORD size) {
  DWORD length = GetCurrentDirectoryA(size, out);
  if (length != 0 && length < size) return length;
  if (WindowsNtMajor() == 0) return 0;
  WideChar folder[NAME_BUFFER_SIZE];
  length = GetCurrentDirectoryW(NAME_BUFFER_SIZE, reinterpret_cast<wchar_t*>(folder));
  if (length == 0 || length >= NAME_BUFFER_SIZE || !WideToAnsi(folder, out, size)) return 0;
  return DWORD(strlen(out));
}

bool EnterFolderName(const char* folder) {
  if (SetCurrentDirectoryA(folder) || WindowsNtMajor() == 0) return Succeeded();
  DWORD error = GetLastError();
  WideChar wide[NAME_BUFFER_SIZE];
  if (AnsiToWide(folder, wide, NAME_BUFFER_SIZE)) {
    if (SetCurrentDirectoryW(AsWide(wide))) return Succeeded();
    SystemName system(folder, nullptr);
    if (system.IsLong && SetCurrentDirectoryW(system.Wide)) return Succeeded();
  }
  SetLastError(error);
  return Failed();
}

// The system refuses control characters itself (see file_system.h).
void MakeNameSafeForSystem(char* name, WideChar* nameW) {}

int WindowsNtMajor() {
  static int major = -1;
  if (major < 0) {
    DWORD version = GetVersion();
    // The top bit marks the Windows 95 family.
    major = (version & 0x80000000u) != 0 ? 0 : int(version & 0xFF);
  }
  return major;
}

FileError LastFileError() { return LastError; }

bool SysLocalToFileTime(const DateTime& time, uint64_t* fileTime) {
  SYSTEMTIME fields = {};
  fields.wYear = WORD(time.Year);
  fields.wMonth = WORD(time.Month);
  fields.wDay = WORD(time.Day);
  fields.wHour = WORD(time.Hour);
  fields.wMinute = WORD(time.Minute);
  fields.wSecond = WORD(time.Second);
  FILETIME local;
  if (!SystemTimeToFileTime(&fields, &local)) return false;
  local = FileTimeOf(TicksOf(local) + uint64_t(uint32_t(time.Remainder)));
  FILETIME utc;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  *fileTime = TicksOf(utc);
  return true;
}

bool SysFileTimeToLocal(uint64_t fileTime, DateTime* time) {
  FILETIME utc = FileTimeOf(fileTime);
  FILETIME local;
  SYSTEMTIME fields;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields))
    return false;
  time->Year = fields.wYear;
  time->Month = fields.wMonth;
  time->Day = fields.wDay;
  time->Hour = fields.wHour;
  time->Minute = fields.wMinute;
  time->Second = fields.wSecond;
  time->WeekDay = fields.wDayOfWeek;
  // What lies below the whole second, from the file time itself: the
  // milliseconds of the calendar fields would lose the last four digits.
  fields.wMilliseconds = 0;
  FILETIME whole;
  if (!SystemTimeToFileTime(&fields, &whole)) return false;
  time->Remainder = int32_t(local.dwLowDateTime - whole.dwLowDateTime);
  return true;
}

void* DirScan::Step(void* handle, const char* mask, const WideChar* maskW, DirEntry* entry) {
  HANDLE search = static_cast<HANDLE>(handle);
  if (WindowsNtMajor() != 0) return StepWide(search, mask, maskW, entry);
  return StepAnsi(search, mask, maskW, entry);
}

void DirScan::CloseSearch(void* handle) { FindClose(static_cast<HANDLE>(handle)); }

MakeDirResult MakeDir(const char* name, const WideChar* nameW, uint32_t attributes) {
  SystemName system(name, nameW);
  BOOL made = system.Wide != nullptr ? CreateDirectoryW(system.Wide, nullptr)
                                     : CreateDirectoryA(system.Ansi, nullptr);
  if (!made) {
    DWORD code = GetLastError();
    Failed();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? DIR_NO_PARENT
                                                                         : DIR_FAILED;
  }
  Succeeded();
  WriteAttributes(name, nameW, attributes);
  return DIR_CREATED;
}

void SetFolderTimes(const char* name, const DateTime* modified, const DateTime* created,
                    const DateTime* accessed) {
  // Folders open for writing only on the NT family.
  if (WindowsNtMajor() == 0) return;
  SystemName system(name, nullptr);
  DWORD attributes = AttributesOf(system);
  bool cleared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTR_READONLY) != 0;
  if (cleared) SetAttributesOf(system, 0);
  // A junction or folder link gets the times itself, not what it points to.
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE folder =
      system.Wide != nullptr
          ? CreateFileW(system.Wide, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags, nullptr)
          : CreateFileA(system.Ansi, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    FILETIME times[3];
    SetFileTime(folder, PresentTime(created, &times[0]), PresentTime(accessed, &times[1]),
                PresentTime(modified, &times[2]));
    CloseHandle(folder);
    Succeeded();
  } else {
    Failed();
  }
  if (cleared) SetAttributesOf(system, attributes);
}

// Cuts path (length units) before its last component.
template <typename Char>
void CutLastComponent(Char* path, size_t length) {
  while (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) length--;
  while (length > 0 && path[length - 1] != '\\' && path[length - 1] != '/' && path[length - 1] != ':')
    length--;
  path[length] = 0;
}

bool FreeDiskSpace(const char* path, const WideChar* pathW, uint64_t* freeBytes) {
  bool wide = UseWideName(pathW);
  WideChar folderW[NAME_BUFFER_SIZE];
  char folder[NAME_BUFFER_SIZE];
  if (wide) {
    CopyTruncatedW(folderW, pathW, NAME_BUFFER_SIZE);
  } else {
    const char* ansi = AnsiName(path, pathW, folder, sizeof(folder));
    if (ansi != folder) CopyTruncated(folder, ansi, NAME_BUFFER_SIZE);
  }
  // The call wants a folder: a file, or a destination not made yet, is
  // looked up again by the folder above it (nothing left: the current one).
  for (int attempt = 0; attempt < 2; attempt++) {
    if (attempt != 0) {
      if (wide)
        CutLastComponent(folderW, LengthW(folderW));
      else
        CutLastComponent(folder, strlen(folder));
    }
    ULARGE_INTEGER available;
    BOOL got;
    if (wide ? folderW[0] == 0 : folder[0] == 0) {
      got = GetDiskFreeSpaceExA(nullptr, &available, nullptr, nullptr);
    } else {
      SystemName system(wide ? nullptr : folder, wide ? folderW : nullptr);
      got = system.Wide != nullptr
                ? GetDiskFreeSpaceExW(system.Wide, &available, nullptr, nullptr)
                : GetDiskFreeSpaceExA(system.Ansi, &available, nullptr, nullptr);
    }
    if (got) {
      *freeBytes = available.QuadPart;
      return Succeeded();
    }
  }
  return Failed();
}

uint32_t ReadAttributes(const char* name, const WideChar* nameW) {
  SystemName system(name, nameW);
  DWORD attributes = AttributesOf(system);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    Failed();
  else
    Succeeded();
  return attributes;
}

bool FileExists(const char* name, const WideChar* nameW) {
  return ReadAttributes(name, nameW) != INVALID_ATTRIBUTES;
}

bool WriteAttributes(const char* name, const WideChar* nameW, uint32_t attr) {
  SystemName system(name, nameW);
  return SetAttributesOf(system, attr) ? Succeeded() : Failed();
}

// Windows keeps no POSIX permissions.
bool ApplyUnixMode(const char*, const WideChar*, uint32_t) { return true; }

namespace {

// The folder whose every part below the root (its first RootLength units)
// FindLinkIn last found to be there and no link, for each form of the names:
// an extraction asks for every entry, mostly in the folder of the one before.
// The names are compared as they are spelt (another spelling walks again).
// Only a name moved or removed by this process could put a link there (it
// makes none itself), and both forget them.
template <typename C>
struct CheckedFolder {
  static C Name[NAME_BUFFER_SIZE];
  static size_t Length;
  static size_t RootLength;
};
template <typename C>
C CheckedFolder<C>::Name[NAME_BUFFER_SIZE];
template <typename C>
size_t CheckedFolder<C>::Length = 0;
template <typename C>
size_t CheckedFolder<C>::RootLength = 0;

void ForgetCheckedFolders() {
  CheckedFolder<char>::Length = 0;
  CheckedFolder<wchar_t>::Length = 0;
}

bool IsSeparatorUnit(wchar_t c) { return c == L'\\' || c == L'/'; }

// FindLink over one form of the names: every prefix of name that ends before
// a separator after root, then name itself.
template <typename C>
LinkPlace FindLinkIn(const C* root, C* name, bool wide) {
  using Checked = CheckedFolder<C>;
  size_t rootLength = 0;
  while (root[rootLength] != 0) rootLength++;
  for (size_t i = 0; i < rootLength; i++)
    if (name[i] != root[i]) return LINK_NONE;
  C* start = name + rootLength;
  // (A root shorter than the one they were checked below leaves parts of
  // them unchecked.)
  if (Checked::Length > rootLength && rootLength >= Checked::RootLength) {
    size_t i = 0;
    while (i < Checked::Length && name[i] == Checked::Name[i]) i++;
    if (i == Checked::Length && IsSeparatorUnit(wchar_t(name[i]))) start = name + i + 1;
  }
  C* lastSeparator = nullptr;
  for (C* p = start;;) {
    if (*p == 0 || *p == C('\\') || *p == C('/')) {
      if (p != name) {
        C ended = *p;
        *p = 0;
        const void* prefix = name;
        const char* prefixAnsi = wide ? nullptr : static_cast<const char*>(prefix);
        const WideChar* prefixWide = wide ? static_cast<const WideChar*>(prefix) : nullptr;
        DWORD attributes = AttributesOf(SystemName(prefixAnsi, prefixWide));
        bool folder = false;
        bool link = attributes != INVALID_FILE_ATTRIBUTES &&
                    NameIsLink(prefixAnsi, prefixWide, &folder);
        *p = ended;
        if (ended == 0 && lastSeparator != nullptr) {
          // Every folder above the name is there and none is a link.
          Checked::Length = size_t(lastSeparator - name);
          Checked::RootLength = rootLength;
          for (size_t i = 0; i < Checked::Length; i++) Checked::Name[i] = name[i];
        }
        if (attributes == INVALID_FILE_ATTRIBUTES) return LINK_NONE;
        if (link) return ended == 0 ? LINK_AT_NAME : LINK_ON_PATH;
      }
      if (*p == 0) return LINK_NONE;
      lastSeparator = p;
      p++;
    } else if (wide) {
      p++;
    } else {
      p = reinterpret_cast<C*>(NextChar(reinterpret_cast<char*>(p)));
    }
  }
}

}  // namespace

bool ReadSymbolicLink(const char*, const WideChar*, char*, size_t, size_t*) { return false; }
bool MakeSymbolicLink(const char*, const char*, const WideChar*) { return false; }
bool SymbolicLinksMade() { return false; }
bool NameTaken(const char* name, const WideChar* nameW) { return FileExists(name, nameW); }

LinkPlace FindLink(const char* root, const WideChar* rootW, const char* name,
                   const WideChar* nameW) {
  if (UseWideName(nameW)) {
    WideChar path[NAME_BUFFER_SIZE];
    WideChar rootPath[NAME_BUFFER_SIZE];
    CopyTruncatedW(path, nameW, NAME_BUFFER_SIZE);
    if (rootW != nullptr && rootW[0] != 0)
      CopyTruncatedW(rootPath, rootW, NAME_BUFFER_SIZE);
    else
      AnsiToWide(root != nullptr ? root : "", rootPath, NAME_BUFFER_SIZE);
    return FindLinkIn(reinterpret_cast<const wchar_t*>(rootPath),
                      reinterpret_cast<wchar_t*>(path), true);
  }
  char ansi[NAME_BUFFER_SIZE];
  char path[NAME_BUFFER_SIZE];
  CopyTruncated(path, AnsiName(name, nameW, ansi, sizeof(ansi)), NAME_BUFFER_SIZE);
  return FindLinkIn(root != nullptr ? root : "", path, false);
}

bool RemoveFile(const char* name, const WideChar* nameW) {
  ForgetCheckedFolders();
  SystemName system(name, nameW);
  BOOL done = system.Wide != nullptr ? DeleteFileW(system.Wide) : DeleteFileA(system.Ansi);
  return done ? Succeeded() : Failed();
}

bool RenameFile(const char* oldName, const WideChar* oldNameW, const char* newName,
                const WideChar* newNameW) {
  ForgetCheckedFolders();
  // Both names in one form: the wide one when both have it or either is long.
  SystemName from(oldName, oldNameW);
  SystemName to(newName, newNameW, from.IsLong);
  BOOL done;
  if (to.IsLong && from.Wide == nullptr) {
    SystemName fromWide(oldName, oldNameW, true);
    done = MoveFileW(fromWide.Wide, to.Wide);
  } else if (from.Wide != nullptr && to.Wide != nullptr) {
    done = MoveFileW(from.Wide, to.Wide);
  } else {
    // A wide name beside an ANSI one, both short: the ANSI pair.
    char fromAnsi[NAME_BUFFER_SIZE];
    char toAnsi[NAME_BUFFER_SIZE];
    done = MoveFileA(AnsiName(oldName, oldNameW, fromAnsi, sizeof(fromAnsi)),
                     AnsiName(newName, newNameW, toAnsi, sizeof(toAnsi)));
  }
  return done ? Succeeded() : Failed();
}

void GetFullPath(const char* source, char* destination) {
  char full[NAME_BUFFER_SIZE];
  DWORD length = GetFullPathNameA(source, NAME_BUFFER_SIZE, full, nullptr);
  if (length == 0 || length >= NAME_BUFFER_SIZE) {
    Failed();
    if (destination != source) CopyTruncated(destination, source, NAME_BUFFER_SIZE);
    return;
  }
  Succeeded();
  memcpy(destination, full, length + 1);
}
