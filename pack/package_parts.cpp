#include "pack/package_parts.h"

#include <cstdio>
#include <cstring>

#include "archive/headers.h"

int CompareW(const WideChar* a, const WideChar* b) {
  for (; *a != 0 && *a == *b; a++, b++) {
  }
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

// The header's method byte tells how hard the data was packed; every
// compressed method is decoded alike. One byte per level: 0x31 for the
// fastest .. 0x35 for the best (and for PPM and ultra, which pack at least as
// hard).
static_assert(METHOD_STORED + LZ_LEVEL_MIN == METHOD_FASTEST && METHOD_STORED + LZ_LEVEL_MAX == METHOD_BEST);
uint8_t MethodByte(PackMethod method) { return uint8_t(METHOD_STORED + LzLevelOf(method)); }

int EncoderLevel(PackMethod method) {
  int level = LzLevelOf(method);
  return level > 0 ? level : LZ_LEVEL_MIN;
}

bool FailBuild(BuildReport& report, BuildResult result, const char* format, const char* detail) {
  if (report.Result == BUILD_OK) {
    report.Result = result;
    if (report.Message[0] == 0 || result != BUILD_WRITE_FAILED)
      snprintf(report.Message, sizeof(report.Message), format, detail);
  }
  return false;
}

void WarnLeftOut(BuildReport& report, BuildProgress& progress, const char* diskPath) {
  char text[sizeof(report.Message)];
  snprintf(text, sizeof(text),
           "%s left out: not a regular file or folder (a pipe, a device or a socket)", diskPath);
  report.Warnings++;
  progress.Warning(text);
}
