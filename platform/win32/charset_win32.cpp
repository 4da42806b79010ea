// The character services of Windows: the system's ANSI and OEM code pages and
// the user's locale for comparisons.
#include <windows.h>
// winuser.h keeps these old names as macros for its own calls.
#undef OemToAnsi
#undef AnsiToOem

#include <climits>

#include "platform/charset.h"

namespace {

int ClampSize(size_t size) { return size > size_t(INT_MAX) ? INT_MAX : int(size); }

// A conversion that did not fit has filled the whole destination without a
// terminator: cut it there. Any other failure leaves an empty string.
template <typename T>
void TerminateFailed(T* destination, size_t size) {
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
    destination[size - 1] = 0;
  else
    destination[0] = 0;
}

// Length of text up to n characters, stopping at its terminator: the locale
// comparison must not read past a string shorter than the count.
int BoundedLength(const char* text, size_t n) {
  size_t length = 0;
  while (length < n && length < size_t(INT_MAX) && text[length] != 0) length++;
  return int(length);
}

}  // namespace

bool AnsiToWide(const char* text, WideChar* destination, size_t size) {
  if (size == 0) return false;
  int done = MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(destination),
                                 ClampSize(size));
  if (done == 0) TerminateFailed(destination, size);
  return done != 0;
}

bool WideToAnsi(const WideChar* wide, char* destination, size_t size) {
  if (size == 0) return false;
  int done = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide), -1,
                                 destination, ClampSize(size), nullptr, nullptr);
  if (done == 0) TerminateFailed(destination, size);
  return done != 0;
}

void OemToAnsi(const char* source, char* destination) { OemToCharA(source, destination); }

void AnsiToOem(const char* source, char* destination) { CharToOemA(source, destination); }

// CompareStringA answers 1, 2 or 3 for less, equal, greater and 0 on failure.
int CompareNoCase(const char* a, const char* b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  int lengthA = BoundedLength(a, n);
  int lengthB = BoundedLength(b, n);
  // An empty side needs no locale; a zero count is not passed to the system.
  if (lengthA == 0 || lengthB == 0) return lengthA == lengthB ? 0 : (lengthA == 0 ? -1 : 1);
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, lengthA, b,
                        lengthB) -
         2;
}

char UpperCharAnsi(char c) {
  char buffer[1] = {c};
  CharUpperBuffA(buffer, 1);
  return buffer[0];
}

char UpperCharOem(char c) {
  char buffer[1] = {c};
  OemToCharBuffA(buffer, buffer, 1);
  CharUpperBuffA(buffer, 1);
  CharToOemBuffA(buffer, buffer, 1);
  return buffer[0];
}

void InitDbcs() {
  CPINFO info;
  DbcsTable.MultiByteCodePage = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int c = 0; c < 256; c++) DbcsTable.LeadByte[c] = IsDBCSLeadByte(BYTE(c)) != FALSE;
}

bool NameTextToWide(const char* text, WideChar* wide, size_t size) {
  const char* stop = Utf8ToWide(text, wide, size);
  return *stop == 0;
}

bool WideToNameText(const WideChar* wide, char* text, size_t size) {
  return WideToUtf8(wide, text, size);
}
