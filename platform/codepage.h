// Characters in the bytes of any Windows code page, for text made on one
// machine and shown by the A functions of another whose ANSI code page is
// that one (a package's translation). The system's own ANSI code page plays
// no part. Windows converts with its own tables; POSIX systems with iconv.
#pragma once
#include <cstdint>

class CodePageEncoder {
 public:
  CodePageEncoder() = default;
  CodePageEncoder(const CodePageEncoder&) = delete;
  CodePageEncoder& operator=(const CodePageEncoder&) = delete;
  ~CodePageEncoder() { Close(); }

  // False when the system cannot convert to codePage.
  bool Open(unsigned codePage);
  void Close();
  // The bytes of one Unicode code point in the code page, into out (room for
  // CODEPAGE_CHAR_MAX bytes): their count, or 0 when the code page has no
  // character for it (no best-fit or default character is taken instead).
  int Encode(uint32_t codePoint, char* out);

  static constexpr int CODEPAGE_CHAR_MAX = 8;

 private:
  void* Handle = nullptr;
  unsigned CodePage = 0;
};
