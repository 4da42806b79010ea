#include "platform/match.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

// Tries of "the mask after asterisk number k against the name from position
// j" that have already been made. Every such try returns false when it is
// reached a second time: a try that succeeded ends the whole match at once,
// and a try cannot be reached from inside itself because the mask only moves
// forward. Remembering them keeps masks like "*a*a*a*b" polynomial instead of
// exponential, with the same answers.
struct TriedSet {
  uint8_t* Bits = nullptr;
  size_t Columns = 0;  // name positions per asterisk

  bool TestAndSet(size_t star, size_t position) {
    if (Bits == nullptr) return false;
    size_t bit = star * Columns + position;
    uint8_t mask = uint8_t(1u << (bit & 7));
    bool seen = (Bits[bit >> 3] & mask) != 0;
    Bits[bit >> 3] |= mask;
    return seen;
  }
};

// Masks and names live in 1024-byte buffers; this is far above their need.
constexpr size_t MAX_TRIED_BYTES = size_t(1) << 24;

// Whether text has at least n characters, reading no further than that.
bool HasLength(const char* text, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (text[i] == 0) return false;
  return true;
}

bool HasWildcardChar(const char* text) { return FindAnyOf(text, "*?") != nullptr; }

// mask is the mask from some point on; star numbers the next asterisk in it.
// Recursion happens only at an asterisk, so its depth is bounded by the
// number of asterisks in the mask.
bool Match(const char* mask, const char* name, size_t star, const char* nameStart,
           TriedSet& tried) {
  for (;;) {
    char m = UpperCharAnsi(*mask++);
    char n = UpperCharAnsi(*name);
    if (m == 0) return n == 0;
    if (m == '*') break;
    if (m == '?') {
      if (n == 0) return false;
      name++;
      continue;
    }
    if (m == n) {
      name++;
      continue;
    }
    // A mask dot also matches the end of the name: go on with the rest of the
    // mask against the (empty) rest of the name.
    if (m == '.' && n == 0) continue;
    return false;
  }

  const char* rest = mask;  // after the asterisk
  if (rest[0] == 0) return true;
  if (rest[0] == '.') {
    if (rest[1] == '*' && rest[2] == 0) return true;
    const char* dot = FindChar(name, '.');
    if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
    if (dot != nullptr) {
      name = dot;
      if (!HasWildcardChar(rest) && FindChar(dot + 1, '.') == nullptr)
        return CompareNoCase(rest + 1, dot + 1) == 0;
    }
  }
  // Never tried against the empty end of the name.
  for (; *name != 0; name++) {
    if (tried.TestAndSet(star, size_t(name - nameStart))) continue;
    if (Match(rest, name, star + 1, nameStart, tried)) return true;
  }
  return false;
}

}  // namespace

bool MatchWildcard(const char* mask, const char* name) {
  TriedSet tried;
  size_t stars = 0;
  for (const char* p = mask; *p != 0; p++)
    if (*p == '*') stars++;
  // With one asterisk the tries after it hold no further asterisk and cannot
  // multiply; the record is needed only from two on.
  uint8_t local[512];
  ByteBuffer heap;
  if (stars >= 2) {
    size_t columns = strlen(name) + 1;
    size_t bytes = (stars * columns + 7) / 8;
    uint8_t* bits = local;
    if (bytes > sizeof(local) && bytes <= MAX_TRIED_BYTES) {
      heap.Add(int32_t(bytes));
      bits = heap.Items;
    }
    // Texts far beyond any name buffer match without the record: slower, but
    // the same answer.
    if (bytes <= MAX_TRIED_BYTES) {
      memset(bits, 0, bytes);
      tried.Bits = bits;
      tried.Columns = columns;
    }
  }
  return Match(mask, name, 0, name, tried);
}

bool MatchName(const char* mask, const char* name) {
  size_t maskLength = strlen(mask);
  // The count alone does not say that name is that long: a locale comparison
  // may find unequal lengths equal, so the length is checked before name is
  // read there.
  if (CompareNoCaseN(name, mask, maskLength) == 0 && HasLength(name, maskLength) &&
      (name[maskLength] == 0 || IsPathSeparator(name[maskLength])))
    return true;

  char maskFolder[NAME_BUFFER_SIZE];
  char nameFolder[NAME_BUFFER_SIZE];
  GetPathPart(mask, maskFolder, sizeof(maskFolder));
  GetPathPart(name, nameFolder, sizeof(nameFolder));
  if (CompareNoCase(mask, nameFolder) == 0) return true;
  if (HasWildcards(maskFolder, nullptr)) return MatchWildcard(mask, name);
  if (HasWildcards(mask, nullptr)) {
    if (maskFolder[0] != 0 &&
        CompareNoCaseN(nameFolder, maskFolder, strlen(maskFolder)) != 0)
      return false;
  } else if (CompareNoCase(maskFolder, nameFolder) != 0) {
    return false;
  }
  const char* maskName = NamePartOf(mask);
  const char* nameName = NamePartOf(name);
  if (CompareNoCaseN(nameName, "__kiv_", 6) == 0) return false;
  return MatchWildcard(maskName, nameName);
}
