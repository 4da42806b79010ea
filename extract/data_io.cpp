#include "extract/data_io.h"

#include <cstring>

#include "common/services.h"
#include "crypt/crc32.h"
#include "platform/memory.h"

namespace {

// Versions from this one on use AES; older ones had other ciphers, which are
// not supported: their entries are read undecrypted and fail the CRC check.

constexpr int CIPHER_BLOCK = 16;

}  // namespace

void DataIO::Reset() {
  Source = nullptr;
  Destination = nullptr;
  PackedLeft = 0;
  ContinuesNext = false;
  VolumeMissing = false;
  ShowProgress = true;
  TestMode = false;
  SkipCrc = false;
  SubHeader = nullptr;
  DecryptionMethod = 0;
  VolumeRead = 0;
  UnpackedWritten = 0;
  UnpackedCrc = 0xFFFFFFFF;
  PackedCrc = 0xFFFFFFFF;
  MemoryOutput = false;
  MemoryAddress = nullptr;
  MemoryLeft = 0;
}

void DataIO::SetFiles(ArchiveReader* source, DiskFile* destination) {
  if (source != nullptr) Source = source;
  if (destination != nullptr) Destination = destination;
}

void DataIO::EnableDecryption(int method, const char* password, const uint8_t* salt,
                              bool newerKey) {
  bool havePassword = password != nullptr && password[0] != 0;
  // The key is set only for the AES versions; decrypting anything else with
  // whatever key the previous entry left would be no better than not at all.
  DecryptionMethod = havePassword && method >= VERSION_FIRST_AES ? method : 0;
  if (havePassword) Crypt.SetKey(password, salt, newerKey, method < VERSION_FIRST_AES);
}

void DataIO::SetMemoryOutput(uint8_t* address, size_t size) {
  MemoryOutput = true;
  MemoryAddress = address;
  MemoryLeft = size;
}

int DataIO::ReadPacked(uint8_t* buffer, int count) {
  int total = 0;
  uint8_t* at = buffer;
  while (count > 0) {
    uint64_t n = uint64_t(count) < PackedLeft ? uint64_t(count) : PackedLeft;
    if (Source == nullptr || !Source->IsOpen()) return -1;
    int32_t got = n > 0 ? Source->Read(at, size_t(n)) : 0;
    if (got < 0) got = 0;
    const EntryHeader& record = SubHeader != nullptr ? *SubHeader : Source->FileHead;
    if ((record.HeadFlags & ENTRY_CONTINUES_NEXT) != 0) PackedCrc = Crc32(PackedCrc, at, size_t(got));
    VolumeRead += uint64_t(got);
    total += got;
    at += got;
    count -= got;
    PackedLeft -= uint64_t(got);
    if (PackedLeft == 0 && ContinuesNext) {
      if (!Source->NextVolume(this)) {
        VolumeMissing = true;
        return -1;
      }
      continue;
    }
    // A short read (the end of the data, or a truncated archive) ends the
    // call with what was read.
    break;
  }
  if (Source != nullptr && ShowProgress)
    UiProgress(VolumeSize, uint64_t(Source->BlockStart) + VolumeRead);
  if (DecryptionMethod != 0 && total > 0) {
    // A truncated entry can end inside a cipher block: the block is
    // decrypted whole, so the bytes after the data are zeroed first instead
    // of feeding whatever the buffer held into the result.
    int rounded = (total + CIPHER_BLOCK - 1) & ~(CIPHER_BLOCK - 1);
    memset(buffer + total, 0, size_t(rounded - total));
    Crypt.DecryptInPlace(buffer, rounded);
  }
  CheckCancel();
  return total;
}

void DataIO::WriteUnpacked(const uint8_t* buffer, size_t count) {
  if (MemoryOutput) {
    if (count <= MemoryLeft) {
      memcpy(MemoryAddress, buffer, count);
      MemoryAddress += count;
      MemoryLeft -= count;
    }
  } else if (!TestMode && Destination != nullptr) {
    Destination->Write(buffer, count);
  }
  UnpackedWritten += count;
  if (!SkipCrc) UnpackedCrc = Crc32(UnpackedCrc, buffer, count);
  CheckCancel();
}

uint64_t CopyStored(DataIO& io, uint64_t size) {
  uint8_t* buffer = static_cast<uint8_t*>(Alloc(STORED_COPY_BLOCK));
  if (buffer == nullptr) FailOutOfMemory();
  uint64_t read = 0;
  for (;;) {
    int got = io.ReadPacked(buffer, STORED_COPY_BLOCK);
    if (got <= 0) break;
    read += uint64_t(got);
    uint64_t n = uint64_t(got) < size ? uint64_t(got) : size;
    io.WriteUnpacked(buffer, size_t(n));
    size -= n;
  }
  Free(buffer);
  return read;
}
