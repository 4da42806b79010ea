// Encoder of the compressed wide-name form that NameDecoder reads (the bytes
// after the zero that ends the narrow name in a name field).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/memory.h"
#include "platform/strings.h"

// Appends the encoding of wide (zero-terminated) to output. narrow is the
// narrow name stored before it (zero-terminated); runs of units equal to its
// bytes, or to its bytes plus a constant under one high byte, are taken from
// it.
void EncodeWideName(const char* narrow, const WideChar* wide, ByteBuffer& output);
