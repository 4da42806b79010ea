// Pieces the package builder's rooms share (pack/package_*.cpp): name
// sizes and copies, the separators, the method byte, and recording the
// first failure of a build in its report.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/package_options.h"
#include "platform/memory.h"
#include "platform/strings.h"

// UTF-8 names may take three bytes for every unit of a wide name.
constexpr size_t UTF8_NAME_SIZE = NAME_BUFFER_SIZE * 3;

int CompareW(const WideChar* a, const WideChar* b);
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }
inline bool IsSeparatorW(WideChar c) { return c == '/' || c == '\\'; }

// The header's method byte of a method, and the LZ level that packs for it
// (the lowest for store, whose encoder stays unused).
uint8_t MethodByte(PackMethod method);
int EncoderLevel(PackMethod method);

// Records the first failure (format with one %s for detail); a write failure
// keeps a message the output already left. Always false.
bool FailBuild(BuildReport& report, BuildResult result, const char* format, const char* detail = "");
// Leaves an input out with a warning line.
void WarnLeftOut(BuildReport& report, BuildProgress& progress, const char* diskPath);
