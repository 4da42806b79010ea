#include <windows.h>

#include <cstdio>

#include "platform/process.h"

void EndProcess(int code) {
  fflush(nullptr);
  ExitProcess(UINT(code));
}

uint32_t TickCount() { return GetTickCount(); }
