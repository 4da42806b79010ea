/*
 * Allocates the input buffer's data block, sized with extra slack bytes, and frees it on
 * destruction.
 */
#include "unpack/bit_reader.h"

#include "platform/memory.h"

InputBuffer::InputBuffer() {
  Data = static_cast<uint8_t*>(Alloc(size_t(INPUT_BUFFER_SIZE) + BIT_READER_SLACK));
  if (Data == nullptr) FailOutOfMemory();
}

InputBuffer::~InputBuffer() { Free(Data); }
