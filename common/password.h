// The password's one home: the sizes it is kept in on every path (switch,
// prompts, password file, engine) and the buffer that owns one. A password
// is ANSI text; the key is derived from its UTF-16 form, of which only the
// first PASSWORD_KEY_UNITS units count, so every longer text that agrees on
// those opens the same archives.
#pragma once
#include <cstddef>

#include "common/wipe.h"

// Characters the -p switch, the password questions and a password file keep.
constexpr size_t PASSWORD_LIMIT = 128;
// UTF-16 units of the password the key derivation hashes (the converter's 127
// units of room keep one for the terminator); the rest is cut.
constexpr size_t PASSWORD_KEY_UNITS = 126;

// A password of up to PASSWORD_LIMIT characters and its terminator, wiped
// when cleared and when it ends. Empty at start. It is not copy-constructed;
// assignment (a record reset to its start state) copies into this owner,
// which wipes it in turn.
class PasswordText {
 public:
  // Room in bytes, terminator included: what a prompt may fill.
  static constexpr size_t SIZE = PASSWORD_LIMIT + 1;

  PasswordText() = default;
  PasswordText(const PasswordText&) = delete;
  PasswordText& operator=(const PasswordText& other) {
    if (this != &other) Set(other.Chars);
    return *this;
  }
  ~PasswordText() { Clear(); }

  void Clear() { SecureWipe(Chars, sizeof(Chars)); }
  // Takes text (null: empty), cut at PASSWORD_LIMIT characters.
  void Set(const char* text) {
    Clear();
    for (size_t i = 0; text != nullptr && i < PASSWORD_LIMIT && text[i] != 0; i++) Chars[i] = text[i];
  }
  bool Empty() const { return Chars[0] == 0; }
  const char* Text() const { return Chars; }
  // SIZE bytes to fill in place (a prompt's answer); Terminate afterwards.
  char* Data() { return Chars; }
  void Terminate() { Chars[SIZE - 1] = 0; }

 private:
  char Chars[SIZE] = {};
};
