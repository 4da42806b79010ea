// String primitives, text lists and the UTF-8 / UTF-16 helpers.
#pragma once
#include <cstddef>
#include <cstdint>

// One UTF-16 code unit, on every target.
using WideChar = char16_t;

// Stores up to n UTF-16 units as little-endian byte pairs, stopping after a
// zero unit: a byte order that does not depend on the machine.
void WideToRaw(const WideChar* wide, uint8_t* destination, size_t n);
void RawToWide(const uint8_t* bytes, WideChar* destination, size_t n);
