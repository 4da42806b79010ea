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
