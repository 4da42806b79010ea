// Run-time detection of the x86 instruction-set extensions that the fast
// paths of the engine pick from (crypt/x86 for CRC-32, AES and SHA-1,
// unpack/x86 for the standard filters). Each answer comes from cpuid once and
// is then cached; on a non-x86 build every answer is false.
#pragma once

bool CpuHasSse2();
bool CpuHasSsse3();
bool CpuHasSse41();
bool CpuHasPclmul();  // carry-less multiply (PCLMULQDQ)
bool CpuHasAesNi();
bool CpuHasShaNi();
// AVX-512 (foundation) with the 512-bit carry-less multiply (VPCLMULQDQ),
// and the operating system saving the ZMM registers.
bool CpuHasVpclmulAvx512();

// Test hook, process-wide: while set, every CpuHas* answers false, so callers
// that choose a path per call take their portable one. Lets tests compare the
// fast and the portable path on the same machine.
void CpuSetPortableOnly(bool portableOnly);
