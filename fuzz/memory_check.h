// What the fuzz targets ask of the memory checker they run under. The same
// sources build two ways:
//  - for libFuzzer (scripts/fuzz.sh): AddressSanitizer and
//    UndefinedBehaviorSanitizer, which see reads and writes outside blocks
//    but not reads of memory that was never written;
//  - plain, with a replay main (fuzz/replay_main.cpp), run under valgrind's
//    memcheck (scripts/memcheck.sh), which sees exactly those: a branch, an
//    address or a system call that depends on uninitialised bytes.
// The operations below tell the checker at hand what the targets know about
// blocks they manage themselves, and let them demand that what the engine
// hands out is wholly initialised. Each is a no-op where it has no meaning.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KIV_FUZZ_ASAN)
#define KIV_FUZZ_ASAN 1
#endif

#if defined(KIV_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#else
#include <valgrind/memcheck.h>
#endif

// A kept block is free: any access to it is an error.
inline void MarkUnusable(const void* p, size_t n) {
#if defined(KIV_FUZZ_ASAN)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  VALGRIND_MAKE_MEM_NOACCESS(p, n);
#endif
}

// A kept block is handed out again: usable, and as unwritten as a fresh
// block from malloc (what the previous run left in it must not count as
// initialised).
inline void MarkFresh(const void* p, size_t n) {
#if defined(KIV_FUZZ_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#endif
}

// The n bytes at p must all be initialised: under memcheck a byte that is not
// is reported (with where it came from, given --track-origins) and counts as
// an error of the run, and what names the bytes is printed beside it.
inline void RequireDefined(const void* p, size_t n, const char* what) {
#if defined(KIV_FUZZ_ASAN)
  (void)p;
  (void)n;
  (void)what;
#else
  if (n == 0 || !RUNNING_ON_VALGRIND) return;
  if (VALGRIND_CHECK_MEM_IS_DEFINED(p, n) != 0)
    fprintf(stderr, "fuzz: %s holds uninitialised bytes\n", what);
#endif
}
