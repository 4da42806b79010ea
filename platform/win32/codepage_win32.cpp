// Code pages through the system's own tables.
#include <windows.h>

#include "platform/codepage.h"

bool CodePageEncoder::Open(unsigned codePage) {
  Close();
  if (codePage == 0 || !IsValidCodePage(codePage)) return false;
  CodePage = codePage;
  // Any non-null value: the system keeps no state for a code page.
  Handle = reinterpret_cast<void*>(uintptr_t(1));
  return true;
}

void CodePageEncoder::Close() {
  Handle = nullptr;
  CodePage = 0;
}

int CodePageEncoder::Encode(uint32_t codePoint, char* out) {
  if (Handle == nullptr || codePoint == 0 || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint < 0xE000))
    return 0;
  wchar_t wide[2];
  int units = 1;
  if (codePoint >= 0x10000) {
    wide[0] = wchar_t(0xD800 + ((codePoint - 0x10000) >> 10));
    wide[1] = wchar_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    units = 2;
  } else {
    wide[0] = wchar_t(codePoint);
  }
  // No best fit (an 'a' for an 'ä'), and the default character is noticed:
  // either is not the character itself.
  BOOL usedDefault = FALSE;
  int count = WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, wide, units, out,
                                  CODEPAGE_CHAR_MAX, nullptr, &usedDefault);
  if (count <= 0 || usedDefault) return 0;
  return count;
}
