#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "shell/console/terminal.h"

void PrintText(FILE* stream, const char* format, ...) {
  // Most lines fit the buffer on the stack; a longer one is formatted again
  // into one of its size.
  char line[2048];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (size_t(length) < sizeof(line)) {
    WriteText(stream, line, size_t(length));
  } else {
    char* text = static_cast<char*>(malloc(size_t(length) + 1));
    if (text != nullptr) {
      vsnprintf(text, size_t(length) + 1, format, again);
      WriteText(stream, text, size_t(length));
      free(text);
    }
  }
  va_end(again);
}
