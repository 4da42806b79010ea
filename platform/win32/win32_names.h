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
  if (UseWideName(nameW)) {
    attributes = GetFileAttributesW(AsWide(nameW));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      return false;
    WIN32_FIND_DATAW found;
    search = FindFirstFileW(AsWide(nameW), &found);
    if (search != INVALID_HANDLE_VALUE) tag = found.dwReserved0;
  } else {
    char ansi[NAME_BUFFER_SIZE];
    const char* narrow = AnsiName(name, nameW, ansi, sizeof(ansi));
    attributes = GetFileAttributesA(narrow);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      return false;
    WIN32_FIND_DATAA found;
    search = FindFirstFileA(narrow, &found);
    if (search != INVALID_HANDLE_VALUE) tag = found.dwReserved0;
  }
  // A reparse point whose tag cannot be read is taken for a link.
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  *folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return search == INVALID_HANDLE_VALUE || (tag & 0x20000000) != 0;  // the name-surrogate bit
}
