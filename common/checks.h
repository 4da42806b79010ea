// KIV_ASSERT(condition): a check of an invariant that the code relies on
// and that its headers state (window bounds, model heap references, table
// sizes, filter memory bounds), never of what the input decides: damaged or
// hostile data is handled by the code itself, whatever the build.
//
// The build defines KIV_CHECKS where tests, sanitizers and fuzzers run the
// engine: a failed check there prints where it failed and aborts, so that
// the test, the sanitizer or the fuzzer reports it at the place it went
// wrong. The product (the modules, a release kivpack) is built without it:
// the condition is then not evaluated and costs no code at all.
#pragma once

#if defined(KIV_CHECKS)
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void KivCheckFailed(const char* file, int line, const char* condition) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  abort();
}

#define KIV_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : KivCheckFailed(__FILE__, __LINE__, #condition))
#else
// Not evaluated; the compiler still sees that the names exist.
#define KIV_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
