#include "unpack/bit_reader.h"

#include "platform/memory.h"

BitReader::BitReader() {
  Buffer = static_cast<uint8_t*>(Alloc(size_t(INPUT_BUFFER_SIZE) + BIT_READER_SLACK));
  if (Buffer == nullptr) FailOutOfMemory();
}

BitReader::~BitReader() { Free(Buffer); }
