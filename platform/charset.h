// Character sets: the ANSI and OEM code pages, UTF-16, locale comparison and
// double-byte stepping. On Windows these are the system's services; elsewhere
// built-in tables stand in (ANSI = Windows-1252, OEM = code page 437).
#pragma once
#include <cstddef>

#include "platform/strings.h"

// Whole-string conversions including the terminator; size is the room of
// destination in units (AnsiToWide) or bytes (WideToAnsi). True when anything
// was converted.
bool AnsiToWide(const char* text, WideChar* destination, size_t size);
bool WideToAnsi(const WideChar* wide, char* destination, size_t size);
