// Filters are not run by this decoder yet: a filter record ends the entry
// as a damaged stream does.
#include "unpack/unpacker.h"

bool Unpacker::AddFilter(uint32_t, const uint8_t*, int32_t) { return false; }
