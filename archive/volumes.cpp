#include "archive/volumes.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Adds 1 to the decimal number whose last digit is at p, carrying leftwards;
// when the carry runs off the number a '1' is inserted before it.
void IncrementNumber(char* name, char* p) {
  for (;;) {
    if (*p != '9') {
      (*p)++;
      return;
    }
    *p = '0';
    if (p == name || !IsDigit(p[-1])) break;
    p--;
  }
  // p is the first digit of a run of zeros now: put the carry in front.
  size_t length = strlen(name);
  if (length + 1 >= NAME_BUFFER_SIZE) {
    // No room to grow: the name loses its last character instead.
    length--;
    name[length] = 0;
  }
  memmove(p + 1, p, length - size_t(p - name) + 1);
  *p = '1';
}

}  // namespace

const char* VolumeNumberPart(const char* name) {
  size_t length = strlen(name);
  if (length == 0) return name;
  const char* p = name + length - 1;
  while (p > name && !IsDigit(*p)) p--;
  const char* lastDigit = p;
  while (p > name && IsDigit(*p)) p--;
  // A number further left counts when it stands after the name part's first
  // dot: "x.part1of3.kiv" numbers its volumes by the 1.
  const char* firstDot = FindCharDbcs(NamePartOf(name), '.');
  while (p > name && *p != '.') {
    if (IsDigit(*p)) {
      if (firstDot != nullptr && firstDot < p) return p;
      break;
    }
    p--;
  }
  return lastDigit;
}

void AdvanceVolumeName(char* name, bool oldNumbering) {
  // Puts ".kiv" at base, cutting the name when the buffer has no room.
  auto setKiv = [name](size_t base) {
    if (base > NAME_BUFFER_SIZE - 5) base = NAME_BUFFER_SIZE - 5;
    memcpy(name + base, ".kiv", 5);
    return name + base;
  };
  char* dot = GetExtension(name);
  if (dot == nullptr)
    dot = setKiv(strlen(name));
  else if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0 || CompareNoCase(dot + 1, "sfx") == 0)
    dot = setKiv(size_t(dot - name));

  if (oldNumbering) {
    // The extension has at least one character of its own here.
    if (!IsDigit(dot[2]) || !IsDigit(dot[3])) {
      if (size_t(dot - name) > NAME_BUFFER_SIZE - 5) {
        char first = dot[1];
        dot = name + NAME_BUFFER_SIZE - 5;
        dot[0] = '.';
        dot[1] = first;
      }
      memcpy(dot + 2, "00", 3);
      return;
    }
    // Counts k00..k99, l00..; a number running over at the dot's side
    // becomes a letter: 999 -> A00.
    char* p = dot + 3;
    for (;;) {
      (*p)++;
      if (*p != '9' + 1) return;
      if (p[-1] == '.') {
        *p = 'A';
        return;
      }
      *p = '0';
      p--;
    }
  }

  IncrementNumber(name, const_cast<char*>(VolumeNumberPart(name)));
}
