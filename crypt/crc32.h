// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320).
//
// Crc32 neither inverts on entry nor on exit, so calls chain: callers start
// at 0xFFFFFFFF and invert the final value themselves (or compare it with an
// inverted stored value).
#pragma once
#include <cstddef>
#include <cstdint>

// Entry i is the CRC remainder of the byte i; all zero until built. Built is
// recognised by entry 1 being non-zero.
extern uint32_t Crc32Table[256];

// Builds Crc32Table (and the wider tables of the portable update). Calling it
// again is harmless.
void InitCrcTable();

// Continues a CRC over size bytes at data, starting from start. Builds the
// table first when needed. size 0 returns start.
uint32_t Crc32(uint32_t start, const void* data, size_t size);

// The update paths behind Crc32, for tests and the benchmark. All give
// exactly the result of the bytewise table rule and build the table when
// needed. Crc32Pclmul may only be called when CpuHasPclmul() and
// CpuHasSse41() are true, Crc32VpclmulAvx512 only when
// CpuHasVpclmulAvx512() is.
uint32_t Crc32Portable(uint32_t start, const void* data, size_t size);
uint32_t Crc32Pclmul(uint32_t start, const void* data, size_t size);
uint32_t Crc32VpclmulAvx512(uint32_t start, const void* data, size_t size);
