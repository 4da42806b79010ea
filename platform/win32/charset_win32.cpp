// The character services of Windows: the system's ANSI and OEM code pages.
#include <windows.h>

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
