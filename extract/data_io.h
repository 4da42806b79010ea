// The packed-data channel between an entry's bytes in the archive and its
// output: reads packed bytes (decrypting them, following the entry into the
// next volumes, hashing the packed bytes of a part that continues), and takes
// unpacked bytes (hashing them and writing them to a file, to a memory block,
// or nowhere in test mode). Progress and the cancel check run once per call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/headers.h"
#include "crypt/decryptor.h"
#include "platform/disk_file.h"
#include "unpack/channel.h"

// Bytes the stored-data copier moves per read.
constexpr int STORED_COPY_BLOCK = 0x10000;

// The per-volume fields (PackedLeft, ContinuesNext, VolumeSize, VolumeRead,
// PackedCrc) come from VolumeChannel, so that a volume switch can restart
// them for the next part.
class DataIO : public UnpackChannel, public VolumeChannel {
 public:
  DataIO() { Reset(); }
  DataIO(const DataIO&) = delete;
  DataIO& operator=(const DataIO&) = delete;
  ~DataIO() = default;

  // Back to the state of a fresh channel; VolumeSize is kept.
  void Reset();
  // Each argument that is not null replaces the current one.
  void SetFiles(ArchiveReader* source, DiskFile* destination);
  // method is the entry's version (0: not encrypted). Decryption is on only
  // with a password; the key is derived for password and salt (or taken from
  // the key cache).
  void EnableDecryption(int method, const char* password, const uint8_t* salt, bool newerKey);
  // Unpacked bytes go to address from now on; a write that does not fit in
  // what is left is dropped whole.
  void SetMemoryOutput(uint8_t* address, size_t size);

  // Up to count packed bytes into buffer: fewer at the end of the entry's
  // data, 0 when nothing is left, -1 when the archive is closed or the next
  // volume is missing. With decryption on, count must be a multiple of 16
  // and the buffer must hold the result rounded up to one.
  int ReadPacked(uint8_t* buffer, int count) override;
  void WriteUnpacked(const uint8_t* buffer, size_t count) override;

  ArchiveReader* Source;
  DiskFile* Destination;
  bool VolumeMissing;
  bool ShowProgress;
  bool TestMode;
  bool SkipCrc;
  // The sub-block record whose data is read; null: the archive's file record.
  const EntryHeader* SubHeader;
  int DecryptionMethod;
  Decryptor Crypt;
  uint64_t UnpackedWritten;
  uint32_t UnpackedCrc;

  bool MemoryOutput;
  uint8_t* MemoryAddress;
  size_t MemoryLeft;
};

// Copies a stored entry: all of its packed bytes are read, at most size of
// them are written. Returns the number of packed bytes read.
uint64_t CopyStored(DataIO& io, uint64_t size);
