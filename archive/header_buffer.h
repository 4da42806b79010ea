// The bytes of one block header as read from the archive, decrypted when the
// headers are encrypted, and the little-endian getters that parse them.
//
// Getters never read past ValidSize: one that would yields 0 (a byte run is
// filled with zeros) and leaves ReadPos where it was, so a short or damaged
// header parses as zeros instead of reading stale memory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

class Decryptor;
class DiskFile;

class HeaderBuffer {
 public:
  explicit HeaderBuffer(DiskFile* file) : File(file) {}

  // Appends the next n header bytes from the file. Without a decryptor the
  // bytes actually read are added to ValidSize. With one, whole 16-byte
  // blocks are read and decrypted; bytes decrypted by an earlier call but not
  // yet taken are used first, and n is added when anything was read.
  void Read(size_t n);

  uint8_t GetByte();
  uint16_t Get16();
  uint32_t Get32();
  void GetBytes(void* destination, size_t n);
  // Moves ReadPos forward by n when that stays within ValidSize.
  void Skip(size_t n);
  size_t Left() const { return size_t(ValidSize - ReadPos); }

  // CRC-32 (not inverted) of the header from byte 2 up to ReadPos when
  // processedOnly, else up to ValidSize; 0xFFFFFFFF for 2 bytes or fewer.
  uint32_t Crc(bool processedOnly) const;

  ByteBuffer Data;
  int32_t ValidSize = 0;
  int32_t ReadPos = 0;
  DiskFile* File = nullptr;
  Decryptor* Crypt = nullptr;

 private:
  bool Fits(size_t n) const { return n <= size_t(ValidSize - ReadPos); }
};
