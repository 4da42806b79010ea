// The module's English message texts come from its own string table (ids
// 100-155 of resources/kivsfx.rc, which the module carries anyway) instead
// of a second copy compiled into the code: the shell core's table
// (shell/core/messages.cpp) is left out of the module's link.
#include <windows.h>

#include "shell/core/messages.h"

void CopyMessageText(int id, char* buffer, size_t size) {
  if (size == 0) return;
  // LoadStringA cuts the text to fit and ends it with a zero; an id the
  // table lacks loads nothing (0), which is the empty text.
  if (LoadStringA(GetModuleHandleA(nullptr), UINT(id), buffer, int(size)) <= 0) buffer[0] = 0;
}
