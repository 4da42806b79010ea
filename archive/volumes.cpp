#include "archive/volumes.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

// What the rules below need of a name, for ANSI names (double-byte aware,
// compared under the locale) and for wide ones.
struct Narrow {
  using Char = char;
  static size_t Length(const char* name) { return strlen(name); }
  static char* Extension(char* name) { return GetExtension(name); }
  static const char* FirstDotOfName(const char* name) {
    return FindCharDbcs(NamePartOf(name), '.');
  }
  static bool Is(const char* extension, const char* text) {
    return CompareNoCase(extension, text) == 0;
  }
};

struct Wide {
  using Char = WideChar;
  static size_t Length(const WideChar* name) { return LengthW(name); }
  static WideChar* Extension(WideChar* name) { return FindLastCharW(NamePartOfW(name), u'.'); }
  static const WideChar* FirstDotOfName(const WideChar* name) {
    return FindCharW(NamePartOfW(name), u'.');
  }
  // The extensions compared with ("exe", "sfx") are ASCII letters, so
  // folding ASCII case is enough.
  static bool Is(const WideChar* extension, const char* text) {
    for (;; extension++, text++) {
      WideChar a = *extension;
      if (a >= u'A' && a <= u'Z') a = WideChar(a + 32);
      if (a != WideChar(uint8_t(*text))) return false;
      if (a == 0) return true;
    }
  }
};

template <typename C>
bool IsDigit(C c) {
  return c >= C('0') && c <= C('9');
}

// Adds 1 to the decimal number whose last digit is at p, carrying leftwards;
// when the carry runs off the number a '1' is inserted before it.
template <typename T>
void IncrementNumber(typename T::Char* name, typename T::Char* p) {
  using C = typename T::Char;
  for (;;) {
    if (*p != C('9')) {
      (*p)++;
      return;
    }
    *p = C('0');
    if (p == name || !IsDigit(p[-1])) break;
    p--;
  }
  // p is the first digit of a run of zeros now: put the carry in front.
  size_t length = T::Length(name);
  if (length + 1 >= NAME_BUFFER_SIZE) {
    // No room to grow: the name loses its last character instead.
    length--;
    name[length] = 0;
  }
  memmove(p + 1, p, (length - size_t(p - name) + 1) * sizeof(C));
  *p = C('1');
}

template <typename T>
const typename T::Char* NumberPart(const typename T::Char* name) {
  size_t length = T::Length(name);
  if (length == 0) return name;
  const auto* p = name + length - 1;
  while (p > name && !IsDigit(*p)) p--;
  const auto* lastDigit = p;
  while (p > name && IsDigit(*p)) p--;
  // A number further left counts when it stands after the name part's first
  // dot: "x.part1of3.kiv" numbers its volumes by the 1.
  const auto* firstDot = T::FirstDotOfName(name);
  while (p > name && *p != '.') {
    if (IsDigit(*p)) {
      if (firstDot != nullptr && firstDot < p) return p;
      break;
    }
    p--;
  }
  return lastDigit;
}

template <typename T>
void Advance(typename T::Char* name, bool oldNumbering) {
  using C = typename T::Char;
  static const C KIV[5] = {C('.'), C('k'), C('i'), C('v'), 0};
  // Puts ".kiv" at base, cutting the name when the buffer has no room.
  auto setKiv = [name](size_t base) {
    if (base > NAME_BUFFER_SIZE - 5) base = NAME_BUFFER_SIZE - 5;
    memcpy(name + base, KIV, sizeof(KIV));
    return name + base;
  };
  C* dot = T::Extension(name);
  if (dot == nullptr)
    dot = setKiv(T::Length(name));
  else if (dot[1] == 0 || T::Is(dot + 1, "exe") || T::Is(dot + 1, "sfx"))
    dot = setKiv(size_t(dot - name));

  if (oldNumbering) {
    // The extension has at least one character of its own here.
    if (!IsDigit(dot[2]) || !IsDigit(dot[3])) {
      if (size_t(dot - name) > NAME_BUFFER_SIZE - 5) {
        C first = dot[1];
        dot = name + NAME_BUFFER_SIZE - 5;
        dot[0] = C('.');
        dot[1] = first;
      }
      dot[2] = C('0');
      dot[3] = C('0');
      dot[4] = 0;
      return;
    }
    // Counts k00..k99, l00..; a number running over at the dot's side
    // becomes a letter: 999 -> A00.
    C* p = dot + 3;
    for (;;) {
      (*p)++;
      if (*p != C('9' + 1)) return;
      if (p[-1] == C('.')) {
        *p = C('A');
        return;
      }
      *p = C('0');
      p--;
    }
  }

  IncrementNumber<T>(name, const_cast<C*>(NumberPart<T>(name)));
}

}  // namespace

const char* VolumeNumberPart(const char* name) { return NumberPart<Narrow>(name); }

const WideChar* VolumeNumberPartW(const WideChar* name) { return NumberPart<Wide>(name); }

void AdvanceVolumeName(char* name, bool oldNumbering) { Advance<Narrow>(name, oldNumbering); }

void AdvanceVolumeNameW(WideChar* name, bool oldNumbering) { Advance<Wide>(name, oldNumbering); }
