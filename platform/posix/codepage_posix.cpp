// Code pages through iconv: the Windows code page N is iconv's "CPN" (or
// "WINDOWS-N", as some libraries call the 125x pages).
#include <iconv.h>

#include <cstdio>
#include <cstring>

#include "platform/codepage.h"

bool CodePageEncoder::Open(unsigned codePage) {
  Close();
  char name[32];
  const char* forms[] = {"CP%u", "WINDOWS-%u"};
  for (const char* form : forms) {
    snprintf(name, sizeof(name), form, codePage);
    iconv_t converter = iconv_open(name, "UTF-32LE");
    if (converter != reinterpret_cast<iconv_t>(-1)) {
      Handle = reinterpret_cast<void*>(converter);
      CodePage = codePage;
      return true;
    }
  }
  return false;
}

void CodePageEncoder::Close() {
  if (Handle != nullptr) iconv_close(reinterpret_cast<iconv_t>(Handle));
  Handle = nullptr;
  CodePage = 0;
}

int CodePageEncoder::Encode(uint32_t codePoint, char* out) {
  if (Handle == nullptr || codePoint == 0) return 0;
  iconv_t converter = reinterpret_cast<iconv_t>(Handle);
  char in[4] = {char(codePoint), char(codePoint >> 8), char(codePoint >> 16), char(codePoint >> 24)};
  char* inPointer = in;
  size_t inLeft = sizeof(in);
  char* outPointer = out;
  size_t outLeft = CODEPAGE_CHAR_MAX;
  size_t done = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  // A shift state (none in the ANSI code pages) is closed after each
  // character, which is converted on its own.
  bool ok = done != size_t(-1) && inLeft == 0 &&
            iconv(converter, nullptr, nullptr, &outPointer, &outLeft) != size_t(-1);
  // Back to the initial state after a failure too.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  // glibc counts characters it converted "irreversibly" (a best fit) in
  // done: those are not the character itself.
  if (!ok || done != 0) return 0;
  return int(outPointer - out);
}
