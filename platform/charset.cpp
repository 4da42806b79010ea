/*
 * Double-byte aware searches for single-byte characters, an OEM-to-ANSI conversion into one shared
 * static buffer, upper-casing that maps 'i' to 'I' whatever the locale, and the building of a
 * PlatformName's wide and ANSI forms from name text.
 */
#include "platform/charset.h"

#include "platform/strings.h"

// Zero-initialised at start-up, so MultiByteCodePage is false and every byte steps as one
// character until the table is filled.
DbcsInfo DbcsTable;

const char* FindCharDbcs(const char* text, char c) {
  if (c == 0) return nullptr;
  for (const char* p = text; *p != 0; p = NextChar(p))
    if (*p == c) return p;
  return nullptr;
}

const char* FindLastCharDbcs(const char* text, char c) {
  const char* found = nullptr;
  if (c == 0) return nullptr;
  // Each match overwrites found, so the last one before the terminator wins: for 'a' in "abca" it
  // ends at index 3.
  for (const char* p = text; *p != 0; p = NextChar(p))
    if (*p == c) found = p;
  return found;
}

const char* OemToAnsiTemp(const char* source) {
  static char buffer[NAME_BUFFER_SIZE];
  // Convert a bounded copy: the conversion itself keeps the length.
  CopyTruncated(buffer, source, sizeof(buffer));
  OemToAnsi(buffer, buffer);
  return buffer;
}

char UpperChar(char c) { return c == 'i' ? 'I' : UpperCharOem(c); }

PlatformName::PlatformName(const char* utf8) {
  NameTextToWide(utf8, Wide, NAME_BUFFER_SIZE);
  WideToAnsi(Wide, Ansi, NAME_BUFFER_SIZE);
  if (Ansi[0] == 0 && Wide[0] != 0) CopyTruncated(Ansi, "?", sizeof(Ansi));
}
