#include "platform/cpu_features.h"

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

enum : uint32_t {
  FEATURE_SSE2 = 1u << 0,
  FEATURE_SSSE3 = 1u << 1,
  FEATURE_SSE41 = 1u << 2,
  FEATURE_PCLMUL = 1u << 3,
  FEATURE_AESNI = 1u << 4,
  FEATURE_SHANI = 1u << 5,
  FEATURE_VPCLMUL_AVX512 = 1u << 6,
  FEATURES_KNOWN = 1u << 31,  // set once cpuid has been read
};

// Zero until the first query; never an object with a constructor. Accessed
// through the __atomic builtins so that a concurrent first query is a benign
// race (every writer stores the same bits).
uint32_t DetectedFeatures;
bool PortableOnly;

uint32_t Detect() {
  uint32_t features = FEATURES_KNOWN;
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax, ebx, ecx, edx;
  // __get_cpuid checks the highest supported leaf first (and, on i386, that
  // cpuid exists at all).
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    if (edx & (1u << 26)) features |= FEATURE_SSE2;
    if (ecx & (1u << 9)) features |= FEATURE_SSSE3;
    if (ecx & (1u << 19)) features |= FEATURE_SSE41;
    if (ecx & (1u << 1)) features |= FEATURE_PCLMUL;
    if (ecx & (1u << 25)) features |= FEATURE_AESNI;
  }
  bool osSavesZmm = false;
  if ((features & FEATURE_SSE2) && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 27))) {
    // OSXSAVE: XCR0 tells which register sets the OS saves on a switch;
    // 0xE6 is SSE, AVX and the three AVX-512 state components.
    uint32_t xcr0Low, xcr0High;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    osSavesZmm = (xcr0Low & 0xE6) == 0xE6;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    if (ebx & (1u << 29)) features |= FEATURE_SHANI;
    // AVX512F is EBX bit 16, VPCLMULQDQ is ECX bit 10.
    // The 512-bit path hands short inputs to the 128-bit one, so it also
    // needs PCLMULQDQ and SSE4.1.
    if (osSavesZmm && (ebx & (1u << 16)) && (ecx & (1u << 10)) && (features & FEATURE_PCLMUL) &&
        (features & FEATURE_SSE41))
      features |= FEATURE_VPCLMUL_AVX512;
  }
  // The fast paths all work on XMM registers, which need SSE2 underneath.
  if (!(features & FEATURE_SSE2)) features = FEATURES_KNOWN;
#endif
  return features;
}

bool Has(uint32_t feature) {
  if (__atomic_load_n(&PortableOnly, __ATOMIC_RELAXED)) return false;
  uint32_t features = __atomic_load_n(&DetectedFeatures, __ATOMIC_RELAXED);
  if (features == 0) {
    features = Detect();
    __atomic_store_n(&DetectedFeatures, features, __ATOMIC_RELAXED);
  }
  return (features & feature) != 0;
}

}  // namespace

bool CpuHasSse2() { return Has(FEATURE_SSE2); }
bool CpuHasSsse3() { return Has(FEATURE_SSSE3); }
bool CpuHasSse41() { return Has(FEATURE_SSE41); }
bool CpuHasPclmul() { return Has(FEATURE_PCLMUL); }
bool CpuHasAesNi() { return Has(FEATURE_AESNI); }
bool CpuHasShaNi() { return Has(FEATURE_SHANI); }
bool CpuHasVpclmulAvx512() { return Has(FEATURE_VPCLMUL_AVX512); }

void CpuSetPortableOnly(bool portableOnly) {
  __atomic_store_n(&PortableOnly, portableOnly, __ATOMIC_RELAXED);
}
