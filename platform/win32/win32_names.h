// Choosing between the wide and the ANSI interfaces of Windows for a name.
#pragma once
#include <windows.h>
// winuser.h keeps these old names as macros, which would rename ours.
#undef OemToAnsi
#undef AnsiToOem

#include "platform/charset.h"
#include "platform/file_system.h"

// The wide interface serves when the system has it (the NT family) and the
// caller gave a wide name.
inline bool UseWideName(const WideChar* nameW) {
  return nameW != nullptr && nameW[0] != 0 && WindowsNtMajor() != 0;
}

inline const wchar_t* AsWide(const WideChar* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

// name, or the ANSI form of nameW in storage when name is null.
inline const char* AnsiName(const char* name, const WideChar* nameW, char* storage, size_t size) {
  if (name != nullptr) return name;
  storage[0] = 0;
  if (nameW != nullptr) WideToAnsi(nameW, storage, size);
  return storage;
}

// Paths of more than this many units fail in the plain form: CreateDirectory
// keeps room for an 8.3 name below the folder, the other calls take MAX_PATH.
constexpr size_t SHORT_PATH_LIMIT = MAX_PATH - 12;
// Room for the long form of a name: "\\?\UNC\" in front of a full path.
constexpr size_t LONG_NAME_SIZE = NAME_BUFFER_SIZE + 8;

// The "\\?\" form of path when the path, made absolute, is longer than
// SHORT_PATH_LIMIT: a drive path "X:\..." becomes "\\?\X:\...", a share
// "\\server\share\..." becomes "\\?\UNC\server\share\...". That form
// is passed to the file system as it is, so it is made from the system's own
// full path (GetFullPathNameW): relative names resolved against the current
// folder, '/' turned into '\', "." and ".." parts taken out, as the plain
// form would have them. False for a short path, for one already in a "\\?\"
// or "\\.\" form, for a device and when the full path does not fit in size
// units (out is then no name): the name is used as given.
bool LongPathForm(const WideChar* path, WideChar* out, size_t size);

// A name as the file system is handed it: Wide for the wide interface, else
// Ansi for the ANSI one. Short names go as UseWideName chooses; on the NT
// family a long one goes by the wide interface in its LongPathForm, made
// from the wide name or, when there is none, from the ANSI one. With
// wideWanted a short name goes wide too on the NT family (a call that takes
// two names in the same form; an empty name then goes as an empty wide one).
struct SystemName {
  SystemName(const char* name, const WideChar* nameW, bool wideWanted = false);
  SystemName(const SystemName&) = delete;
  SystemName& operator=(const SystemName&) = delete;
  const wchar_t* Wide;
  const char* Ansi;
  bool IsLong;  // Wide is a LongPathForm

 private:
  WideChar Converted[NAME_BUFFER_SIZE];
  WideChar Long[LONG_NAME_SIZE];
  char AnsiStorage[NAME_BUFFER_SIZE];
};

// The current folder in ANSI into out (size bytes): GetCurrentDirectoryA,
// or on the NT family, for a folder longer than that call gives, the wide
// call's answer made ANSI. Its length, 0 on a failure.
DWORD CurrentFolderName(char* out, DWORD size);
// Makes folder the current one: by SetCurrentDirectoryA, and on the NT
// family, where that refuses a long folder, by the wide call with the name
// as given, then in its long form. False with the system's error set.
bool EnterFolderName(const char* folder);

inline uint64_t TicksOf(const FILETIME& time) {
  return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

inline FILETIME FileTimeOf(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = DWORD(ticks);
  time.dwHighDateTime = DWORD(ticks >> 32);
  return time;
}

// Whether name is a reparse point that stands for another name (a symbolic
// link, a junction), looked at itself and not through what it points to;
// *folder tells a folder link. Other reparse points (cloud-file placeholders,
// deduplicated files) hold their own data and are ordinary names here.
inline bool NameIsLink(const char* name, const WideChar* nameW, bool* folder) {
  DWORD attributes;
  HANDLE search;
  DWORD tag = 0;
  SystemName system(name, nameW);
  if (system.Wide != nullptr) {
    attributes = GetFileAttributesW(system.Wide);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      return false;
    WIN32_FIND_DATAW found;
    search = FindFirstFileW(system.Wide, &found);
    if (search != INVALID_HANDLE_VALUE) tag = found.dwReserved0;
  } else {
    attributes = GetFileAttributesA(system.Ansi);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      return false;
    WIN32_FIND_DATAA found;
    search = FindFirstFileA(system.Ansi, &found);
    if (search != INVALID_HANDLE_VALUE) tag = found.dwReserved0;
  }
  // A reparse point whose tag cannot be read is taken for a link.
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  *folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return search == INVALID_HANDLE_VALUE || (tag & 0x20000000) != 0;  // the name-surrogate bit
}
