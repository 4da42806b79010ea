#include "archive/header_buffer.h"

#include <cstring>

#include "common/endian.h"
#include "crypt/crc32.h"
#include "crypt/decryptor.h"
#include "platform/disk_file.h"

void HeaderBuffer::Read(size_t n) {
  if (n == 0) return;
  // Header sizes are 16-bit, so n stays far below the array limit.
  if (Crypt == nullptr) {
    Data.Truncate(ValidSize);
    Data.Add(int32_t(n));
    int32_t got = File->Read(Data.Items + ValidSize, n);
    if (got > 0) ValidSize += got;
    Data.Truncate(ValidSize);
    return;
  }
  size_t pending = size_t(Data.Size - ValidSize);
  if (n <= pending) {
    ValidSize += int32_t(n);
    return;
  }
  size_t blocks = (n - pending + 15) & ~size_t(15);
  int32_t end = Data.Size;
  Data.Add(int32_t(blocks));
  int32_t got = File->Read(Data.Items + end, blocks);
  if (got < 0) got = 0;
  // A read cut short by the end of the file still counts n bytes (the header
  // CRC then fails); the part not read is zeroed so that it holds no stale
  // heap bytes.
  if (size_t(got) < blocks) memset(Data.Items + end + got, 0, blocks - size_t(got));
  Crypt->DecryptInPlace(Data.Items + end, int(blocks));
  if (got > 0) ValidSize += int32_t(n);
}

uint8_t HeaderBuffer::GetByte() {
  if (!Fits(1)) return 0;
  return Data.Items[ReadPos++];
}

uint16_t HeaderBuffer::Get16() {
  if (!Fits(2)) return 0;
  const uint8_t* p = Data.Items + ReadPos;
  ReadPos += 2;
  return LoadLe16(p);
}

uint32_t HeaderBuffer::Get32() {
  if (!Fits(4)) return 0;
  const uint8_t* p = Data.Items + ReadPos;
  ReadPos += 4;
  return LoadLe32(p);
}

void HeaderBuffer::GetBytes(void* destination, size_t n) {
  if (!Fits(n)) {
    memset(destination, 0, n);
    return;
  }
  memcpy(destination, Data.Items + ReadPos, n);
  ReadPos += int32_t(n);
}

void HeaderBuffer::Skip(size_t n) {
  if (Fits(n)) ReadPos += int32_t(n);
}

uint32_t HeaderBuffer::Crc(bool processedOnly) const {
  int32_t end = processedOnly ? ReadPos : ValidSize;
  if (ValidSize <= 2 || end <= 2) return 0xFFFFFFFF;
  return Crc32(0xFFFFFFFF, Data.Items + 2, size_t(end - 2));
}
