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
      handle = FindFirstFileW(AsWide(pattern), &found);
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
  BOOL made;
  if (UseWideName(nameW)) {
    made = CreateDirectoryW(AsWide(nameW), nullptr);
  } else {
    char ansi[NAME_BUFFER_SIZE];
    made = CreateDirectoryA(AnsiName(name, nameW, ansi, sizeof(ansi)), nullptr);
  }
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
  DWORD attributes = GetFileAttributesA(name);
  bool cleared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTR_READONLY) != 0;
  if (cleared) SetFileAttributesA(name, 0);
  // A junction or folder link gets the times itself, not what it points to.
  HANDLE folder = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    FILETIME times[3];
    SetFileTime(folder, PresentTime(created, &times[0]), PresentTime(accessed, &times[1]),
                PresentTime(modified, &times[2]));
    CloseHandle(folder);
    Succeeded();
  } else {
    Failed();
  }
  if (cleared) SetFileAttributesA(name, attributes);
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
    BOOL got = wide ? GetDiskFreeSpaceExW(folderW[0] != 0 ? AsWide(folderW) : nullptr, &available,
                                          nullptr, nullptr)
                    : GetDiskFreeSpaceExA(folder[0] != 0 ? folder : nullptr, &available, nullptr,
                                          nullptr);
    if (got) {
      *freeBytes = available.QuadPart;
      return Succeeded();
    }
  }
  return Failed();
}

uint32_t ReadAttributes(const char* name, const WideChar* nameW) {
  DWORD attributes;
  if (UseWideName(nameW)) {
    attributes = GetFileAttributesW(AsWide(nameW));
  } else {
    char ansi[NAME_BUFFER_SIZE];
    attributes = GetFileAttributesA(AnsiName(name, nameW, ansi, sizeof(ansi)));
  }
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
  BOOL done;
  if (UseWideName(nameW)) {
    done = SetFileAttributesW(AsWide(nameW), attr);
  } else {
    char ansi[NAME_BUFFER_SIZE];
    done = SetFileAttributesA(AnsiName(name, nameW, ansi, sizeof(ansi)), attr);
  }
  return done ? Succeeded() : Failed();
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
        DWORD attributes = wide ? GetFileAttributesW(static_cast<const wchar_t*>(prefix))
                                : GetFileAttributesA(static_cast<const char*>(prefix));
        bool folder = false;
        bool link = attributes != INVALID_FILE_ATTRIBUTES &&
                    NameIsLink(wide ? nullptr : static_cast<const char*>(prefix),
                               wide ? reinterpret_cast<const WideChar*>(prefix) : nullptr,
                               &folder);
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
  BOOL done;
  if (UseWideName(nameW)) {
    done = DeleteFileW(AsWide(nameW));
  } else {
    char ansi[NAME_BUFFER_SIZE];
    done = DeleteFileA(AnsiName(name, nameW, ansi, sizeof(ansi)));
  }
  return done ? Succeeded() : Failed();
}

bool RenameFile(const char* oldName, const WideChar* oldNameW, const char* newName,
                const WideChar* newNameW) {
  ForgetCheckedFolders();
  BOOL done;
  if (UseWideName(oldNameW) && UseWideName(newNameW)) {
    done = MoveFileW(AsWide(oldNameW), AsWide(newNameW));
  } else {
    char from[NAME_BUFFER_SIZE];
    char to[NAME_BUFFER_SIZE];
    done = MoveFileA(AnsiName(oldName, oldNameW, from, sizeof(from)),
                     AnsiName(newName, newNameW, to, sizeof(to)));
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
