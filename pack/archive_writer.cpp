/*
 * Writes an archive as a series of volumes through an output sink: MemoryVolumes keeps each volume
 * in its own buffer, and FileVolumes writes one file per volume and advances the name between
 * them. Begin must come first and opens volume 0, which gets the optional module, the marker and a
 * main header. AddBlock, AddEntry and AddEntryFrom then append headers sealed with a 16-bit CRC,
 * and Finish closes the last volume with an end block. WriteParts splits entry data that does not
 * fit into parts, each with its own header, and closes and opens volumes between them. Failed is
 * sticky: once set, further adds and Finish return false.
 */
#include "pack/archive_writer.h"

#include <cstring>

#include "archive/volumes.h"
#include "common/endian.h"
#include "crypt/crc32.h"
#include "crypt/decryptor.h"
#include "pack/name_encoder.h"
#include "platform/charset.h"
#include "platform/random.h"

namespace {

// Zeros that END_PADDED appends to the end block; EndBlockSize counts them, so room planning
// matches what EndVolume writes.
constexpr size_t END_PAD_BYTES = 7;
// HeadSize is a 16-bit field written at offset 5, so no header may exceed this.
constexpr size_t MAX_HEADER = 0xFFFF;

// Little-endian, low byte first: 0x1234 pushes 0x34, then 0x12.
void Put16(ByteBuffer& b, uint32_t v) {
  b.Push(uint8_t(v));
  b.Push(uint8_t(v >> 8));
}
void Put32(ByteBuffer& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Grows the buffer, then copies into the new tail; a zero size returns first, so data may then be
// null.
void PutBytes(ByteBuffer& b, const void* data, size_t size) {
  if (size == 0) return;
  int32_t at = b.Size;
  b.Add(int32_t(size));
  memcpy(b.Items + at, data, size);
}
// Overwrites two bytes in place; at + 2 must not exceed the buffer's size.
void Set16(ByteBuffer& b, size_t at, uint32_t v) { StoreLe16(b.Items + at, uint16_t(v)); }

// Starts a header: CRC and size are filled in by Seal.
void BeginHeader(ByteBuffer& b, uint8_t type, uint16_t flags) {
  // Common layout: bytes 0–1 CRC, 2 type, 3–4 flags, 5–6 HeadSize. Truncating first lets one
  // buffer be reused for each part's header.
  b.Truncate(0);
  Put16(b, 0);
  b.Push(type);
  Put16(b, flags);
  Put16(b, 0);
}
// Sets HeadSize and the check value over bytes 2 to crcEnd.
void Seal(ByteBuffer& b, size_t crcEnd) {
  // HeadSize counts the whole buffer, while the CRC covers only bytes 2 up to crcEnd, so bytes
  // past crcEnd stay outside the check; only the low 16 bits are kept.
  Set16(b, 5, uint32_t(b.Size));
  uint32_t crc = ~Crc32(0xFFFFFFFF, b.Items + 2, crcEnd - 2);
  Set16(b, 0, crc & 0xFFFF);
}

// The extended-time group of one time and the bytes that follow it.
unsigned TimeGroup(const DateTime& time, ByteBuffer& bytes, bool withDos) {
  // Every group but the modification time carries its own DOS time first; the modification time
  // uses the header's DOS time field.
  if (withDos) Put32(bytes, time.ToDos());
  // Bit 8 marks the time present, and bit 4 an odd second, which the two-second DOS time cannot
  // hold; the low two bits are the count of remainder bytes.
  unsigned group = 8;
  if (time.Second % 2 != 0) group |= 4;
  // The remainder is 24 bits wide; its low bytes are left out when zero.
  uint32_t remainder = uint32_t(time.Remainder) & 0xFFFFFF;
  // Trailing zero low bytes are dropped and the high ones kept: 0x123400 gives count 2 and pushes
  // 0x34, then 0x12; 0x120000 gives count 1 and pushes 0x12.
  unsigned count = (remainder & 0xFF) != 0 ? 3 : (remainder & 0xFF00) != 0 ? 2 : remainder != 0;
  for (unsigned j = 0; j < count; j++) bytes.Push(uint8_t(remainder >> (8 * (j + 3 - count))));
  return group | count;
}

// The name field: the narrow name, or with a wide name the UTF-8 form or the
// narrow name, a zero and the compact wide form. True when a wide name went
// in (ENTRY_UNICODE).
bool BuildNameField(const EntryInfo& info, ByteBuffer& name) {
  // The narrow name is cut to NAME_BUFFER_SIZE; a null name counts as empty.
  char narrow[NAME_BUFFER_SIZE];
  CopyTruncated(narrow, info.Name != nullptr ? info.Name : "", sizeof(narrow));
  // A wide form is written only for HEAD_FILE entries with a non-empty wide name and a form
  // chosen.
  bool wide = info.Type == HEAD_FILE && info.NameW != nullptr && info.NameW[0] != 0 &&
              info.WideForm != WIDE_NAME_NONE;
  // Without a narrow name, one is derived from the wide name, first to ANSI and then to OEM in
  // place.
  if (wide && narrow[0] == 0) {
    WideToAnsi(info.NameW, narrow, sizeof(narrow));
    AnsiToOem(narrow, narrow);
  }
  if (wide && info.WideForm == WIDE_NAME_UTF8) {
    char utf8[NAME_FIELD_LIMIT + 1];
    WideToUtf8(info.NameW, utf8, sizeof(utf8));
    PutBytes(name, utf8, strlen(utf8));
  } else {
    PutBytes(name, narrow, strlen(narrow));
    if (wide) {
      // The zero separates the narrow name from the compact wide form that EncodeWideName builds
      // from both.
      name.Push(0);
      EncodeWideName(narrow, info.NameW, name);
    }
  }
  return wide;
}

// The extended-time field: a flags word, then the groups it announces. True
// when there is one (ENTRY_EXT_TIME).
bool BuildTimes(const EntryInfo& info, ByteBuffer& times) {
  // Bit 8 is modification, 4 creation, 2 access, 1 archive, matching 8 >> i over the list.
  if (info.ExtTimes == 0) return false;
  const DateTime* list[4] = {&info.ModTime, &info.CreateTime, &info.AccessTime, &info.ArchiveTime};
  uint32_t word = 0;
  ByteBuffer bytes;
  for (int i = 0; i < 4; i++) {
    if ((info.ExtTimes & (8 >> i)) == 0) continue;
    // The modification nibble lands in bits 12–15, creation in 8–11, access in 4–7 and archive in
    // 0–3; their bytes follow in the same order.
    word |= TimeGroup(*list[i], bytes, i != 0) << ((3 - i) * 4);
  }
  Put16(times, word);
  PutBytes(times, bytes.Items, size_t(bytes.Size));
  return true;
}

}  // namespace

// The header of one part of an entry: every field but the part's flags, its
// packed size and its CRC is the same in each part.
void ArchiveWriter::BuildEntryHeader(const EntryFields& fields, uint16_t partFlags, uint64_t partSize,
                                     uint32_t partCrc, ByteBuffer& header) {
  const EntryInfo& info = fields.Info;
  BeginHeader(header, info.Type, partFlags);
  Put32(header, uint32_t(partSize));
  // An unknown size writes UNKNOWN_SIZE_LOW instead of the low 32 bits.
  Put32(header, info.UnknownSize ? UNKNOWN_SIZE_LOW : uint32_t(fields.UnpackedSize));
  header.Push(info.HostSystem);
  Put32(header, partCrc);
  Put32(header, fields.DosTime);
  header.Push(info.Version);
  header.Push(info.Method);
  // The name length is a 16-bit field; AddEntryFrom rejects longer names.
  Put16(header, uint32_t(fields.Name.Size));
  Put32(header, info.Attributes);
  // The high halves of both sizes follow only with ENTRY_LARGE; NextPartSize needs the header
  // length to be the same for every part.
  if ((partFlags & ENTRY_LARGE) != 0) {
    Put32(header, uint32_t(partSize >> 32));
    Put32(header, uint32_t(fields.UnpackedSize >> 32));
  }
  PutBytes(header, fields.Name.Items, size_t(fields.Name.Size));
  // Non-file blocks carry their SubData right after the name.
  if (info.Type != HEAD_FILE) PutBytes(header, info.SubData, info.SubDataSize);
  if ((partFlags & ENTRY_SALT) != 0) PutBytes(header, fields.Salt, SALT_SIZE);
  PutBytes(header, fields.Times.Items, size_t(fields.Times.Size));
  // Trailing zero bytes count in HeadSize. The CRC covers them too, unless ENTRY_INLINE_COMMENT is
  // set, in which case it stops before them.
  size_t crcEnd = size_t(header.Size);
  for (uint16_t i = 0; i < info.TrailingBytes; i++) header.Push(0);
  if ((partFlags & ENTRY_INLINE_COMMENT) == 0) crcEnd = size_t(header.Size);
  Seal(header, crcEnd);
}

MemoryVolumes::~MemoryVolumes() {
  // The buffers are owned here and freed with the sink.
  for (int32_t i = 0; i < Volumes.Size; i++) delete Volumes[size_t(i)];
}

// Buffers are created up to number; beginning a number again empties it, so its earlier contents
// are replaced.
bool MemoryVolumes::BeginVolume(int number) {
  while (Volumes.Size <= number) Volumes.Push(new ByteBuffer());
  Volumes[size_t(number)]->Truncate(0);
  Current = number;
  return true;
}

bool MemoryVolumes::Write(const void* data, size_t size) {
  PutBytes(*Volumes[size_t(Current)], data, size);
  return true;
}

// Name is advanced in place for each volume after the first, so volumes must be begun in order 0,
// 1, 2 and so on.
FileVolumes::FileVolumes(const char* firstName, bool newNaming) : NewNaming(newNaming) {
  CopyTruncated(Name, firstName, NAME_BUFFER_SIZE);
}

bool FileVolumes::BeginVolume(int number) {
  // Only whether number is above 0 matters; the name advances once per call.
  if (number > 0) AdvanceVolumeName(Name, !NewNaming);
  if (!File.Create(Name, nullptr)) return false;
  File.ReportErrors = false;
  return true;
}

bool FileVolumes::Write(const void* data, size_t size) { return File.Write(data, size); }

bool FileVolumes::EndVolume() { return File.Close(); }

ArchiveWriter::~ArchiveWriter() = default;

bool ArchiveWriter::NextSalt(uint8_t salt[SALT_SIZE]) {
  // A random source that fails sets Failed, so later adds refuse.
  if (Options.RandomSalts) {
    if (SecureRandom(salt, SALT_SIZE)) return true;
    Failed = true;
    return false;
  }
  // xorshift32 for reproducible test archives: salts need not be secret,
  // only different per use.
  for (size_t i = 0; i < SALT_SIZE; i++) {
    SaltState ^= SaltState << 13;
    SaltState ^= SaltState >> 17;
    SaltState ^= SaltState << 5;
    salt[i] = uint8_t(SaltState >> 24);
  }
  return true;
}

void ArchiveWriter::Put(const void* data, size_t size) {
  // Failures are only recorded here. VolumeUsed still grows, and VolumeCrc covers the bytes after
  // the main header for the END_DATA_CRC check.
  if (!Output->Write(data, size)) Failed = true;
  VolumeUsed += size;
  VolumeCrc = Crc32(VolumeCrc, data, size);
}

uint64_t ArchiveWriter::EncodedHeaderSize(size_t size) const {
  if (Options.HeaderPassword == nullptr) return size;
  // Salt plus the header rounded up to 16 bytes: 30 bytes becomes SALT_SIZE + 32.
  return SALT_SIZE + ((size + 15) & ~size_t(15));
}

uint64_t ArchiveWriter::EndBlockSize() const {
  // Must mirror the layout that EndVolume writes, or parts planned by NextPartSize could overrun
  // VolumeSize.
  size_t size = COMMON_HEADER_SIZE;
  if ((Options.EndFlags & END_DATA_CRC) != 0) size += 4;
  if ((Options.EndFlags & END_VOLUME_NUMBER) != 0) size += 2;
  if ((Options.EndFlags & END_PADDED) != 0) size += END_PAD_BYTES;
  return EncodedHeaderSize(size);
}

void ArchiveWriter::WriteHeader(const ByteBuffer& header) {
  // NextPartSize counts these to tell a fresh volume from one that already has blocks.
  VolumeBlocks++;
  if (Options.HeaderPassword == nullptr) {
    Put(header.Items, size_t(header.Size));
    return;
  }
  // With OneHeaderSalt, every header reuses the salt drawn in Begin; otherwise each header draws
  // its own.
  if (!Options.OneHeaderSalt) NextSalt(HeaderSalt);
  // Every header, and often every entry, repeats a key: the process-wide
  // cache serves them (and the reader after us, in the same process).
  uint8_t key[16], vector[16];
  DeriveKeyCached(Options.HeaderPassword, HeaderSalt,
                  Options.CryptVersion >= VERSION_NEWER_KEY, key, vector);
  ByteBuffer padded;
  PutBytes(padded, header.Items, size_t(header.Size));
  // Zero-padded to a multiple of 16, while HeadSize inside keeps the unpadded length.
  size_t size = (size_t(header.Size) + 15) & ~size_t(15);
  while (size_t(padded.Size) < size) padded.Push(0);
  Encryptor encryptor;
  encryptor.Init(key, vector);
  encryptor.EncryptInPlace(padded.Items, int(size));
  // The salt goes before the ciphertext, so a reader can derive the key from it.
  Put(HeaderSalt, SALT_SIZE);
  Put(padded.Items, size);
}

bool ArchiveWriter::Begin(const WriterOptions& options) {
  Options = options;
  // Seeds the salt generator; a zero seed becomes 1. VolumeNumber of -1 makes StartVolume open
  // volume 0.
  SaltState = options.SaltSeed != 0 ? options.SaltSeed : 1;
  NextSalt(HeaderSalt);
  VolumeNumber = -1;
  Failed = false;
  return StartVolume();
}

bool ArchiveWriter::StartVolume() {
  VolumeNumber++;
  if (!Output->BeginVolume(VolumeNumber)) {
    Failed = true;
    return false;
  }
  VolumeUsed = 0;
  VolumeBlocks = 0;
  // The module goes only before volume 0's marker; it counts in VolumeUsed for room, but bypasses
  // Put and its CRC.
  if (VolumeNumber == 0 && Options.ModuleSize > 0) {
    if (!Output->Write(Options.Module, Options.ModuleSize)) Failed = true;
    VolumeUsed += Options.ModuleSize;
  }
  uint8_t marker[MARKER_SIZE];
  WriteArchiveMarker(marker);
  Put(marker, MARKER_SIZE);

  uint16_t flags = Options.MainFlags;
  if (Options.VolumeSize != 0) {
    flags |= MAIN_VOLUME;
    if (VolumeNumber == 0) flags |= MAIN_FIRST_VOLUME;
  }
  if (Options.NewNaming) flags |= MAIN_NEW_NAMING;
  if (Options.HeaderPassword != nullptr) flags |= MAIN_ENCRYPTED_HEADERS;
  if (Options.WriteCryptVersion) flags |= MAIN_CRYPT_VERSION;
  if (Options.InlineCommentSize > 0) flags |= MAIN_COMMENT;
  ByteBuffer header;
  BeginHeader(header, HEAD_MAIN, flags);
  Put16(header, Options.AuthPosHigh);
  Put32(header, Options.AuthPos);
  if (Options.WriteCryptVersion) header.Push(Options.CryptVersion);
  // With an inline comment only the fixed 13 bytes are read and checked.
  size_t crcEnd = Options.InlineCommentSize > 0 ? MAIN_HEADER_SIZE : size_t(header.Size);
  PutBytes(header, Options.InlineComment, Options.InlineCommentSize);
  // An oversized inline comment fails the archive here, before anything is sealed.
  if (size_t(header.Size) > MAX_HEADER) {
    Failed = true;
    return false;
  }
  Seal(header, crcEnd);
  Put(header.Items, size_t(header.Size));  // the main header is never encrypted
  // Reset after the main header, so the end block's data CRC covers only what follows it in this
  // volume.
  VolumeCrc = 0xFFFFFFFF;
  return !Failed;
}

bool ArchiveWriter::EndVolume(bool more) {
  // A volume that has a successor always gets an end block, because END_NEXT_VOLUME tells a reader
  // to go on.
  if (Options.WriteEnd || more) {
    uint16_t flags = Options.EndFlags;
    if (more) flags |= END_NEXT_VOLUME;
    ByteBuffer header;
    BeginHeader(header, HEAD_END, flags);
    // Taken before the end header itself passes through Put, so the value excludes the end block.
    if ((flags & END_DATA_CRC) != 0) Put32(header, ~VolumeCrc);
    if ((flags & END_VOLUME_NUMBER) != 0) Put16(header, uint32_t(VolumeNumber));
    if ((flags & END_PADDED) != 0)
      for (size_t i = 0; i < END_PAD_BYTES; i++) header.Push(0);
    Seal(header, size_t(header.Size));
    WriteHeader(header);
  }
  if (!Output->EndVolume()) Failed = true;
  return !Failed;
}

bool ArchiveWriter::Finish() {
  // Without Begin, or after a failure, no end block is written.
  if (Failed || VolumeNumber < 0) return false;
  return EndVolume(false);
}

// Writes a block whose data, if any, follows its header unsplit; an oversized header returns false
// without setting Failed.
bool ArchiveWriter::AddBlock(uint8_t type, uint16_t flags, const void* body, size_t bodySize,
                             const void* data, uint32_t dataSize, bool addSize) {
  if (Failed) return false;
  // The 32-bit data size goes right after the common header whenever data follows, or when addSize
  // asks for it.
  if (dataSize > 0 || addSize) flags |= HEAD_ADD_SIZE;
  ByteBuffer header;
  BeginHeader(header, type, flags);
  if ((flags & HEAD_ADD_SIZE) != 0) Put32(header, dataSize);
  PutBytes(header, body, bodySize);
  if (size_t(header.Size) > MAX_HEADER) return false;
  Seal(header, size_t(header.Size));
  WriteHeader(header);
  if (dataSize > 0) Put(data, dataSize);
  return true;
}

namespace {

class MemorySource : public PackedSource {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : Data(data), Size(size) {}
  bool Read(uint64_t offset, void* data, size_t size) override {
    // Checked as size > Size - offset, so that offset + size cannot overflow.
    if (offset > Size || size > Size - offset) return false;
    if (size > 0) memcpy(data, Data + offset, size);
    return true;
  }

 private:
  const uint8_t* Data;
  uint64_t Size;
};

// Bytes moved per read from a PackedSource.
constexpr size_t SOURCE_CHUNK = 1 << 20;

}  // namespace

bool ArchiveWriter::AddEntry(const EntryInfo& info, const void* packedData, uint64_t packedSize) {
  if (Failed) return false;
  const uint8_t* packed = static_cast<const uint8_t*>(packedData);
  EntryInfo entry = info;
  // A negative unpacked size means it equals the packed size.
  if (info.UnpackedSize < 0) entry.UnpackedSize = int64_t(packedSize);
  // For stored entries a missing CRC is computed here over the bytes given, before any encryption.
  if (info.Method == METHOD_STORED && !info.KeepDataCrc) {
    entry.DataCrc = ~Crc32(0xFFFFFFFF, packed, size_t(packedSize));
    entry.KeepDataCrc = true;
  }

  // Encryption works on whole 16-byte blocks; the padding is part of the
  // packed size, the unpacked size tells where the data ends.
  uint8_t salt[SALT_SIZE] = {};
  ByteBuffer encrypted;
  // Data already marked encrypted is passed through as it is.
  if (info.Password != nullptr && !info.DataEncrypted) {
    if (info.UseSalt) {
      if (info.Salt != nullptr)
        memcpy(salt, info.Salt, SALT_SIZE);
      else if (!NextSalt(salt))
        return false;
      entry.Salt = salt;
    }
    uint8_t key[16], vector[16];
    DeriveKeyCached(info.Password, info.UseSalt ? salt : nullptr,
                    info.Version >= VERSION_NEWER_KEY, key, vector);
    // 20 bytes round up to 32; an empty entry stays empty and is not encrypted.
    size_t size = (size_t(packedSize) + 15) & ~size_t(15);
    if (size > 0) {
      encrypted.Add(int32_t(size));
      if (packedSize > 0) memcpy(encrypted.Items, packed, size_t(packedSize));
      memset(encrypted.Items + packedSize, 0, size - size_t(packedSize));
      Encryptor encryptor;
      encryptor.Init(key, vector);
      encryptor.EncryptInPlace(encrypted.Items, int(size));
    }
    packed = encrypted.Items;
    packedSize = size;
    entry.DataEncrypted = true;
  }
  // Data from memory then takes the same part-splitting path as streamed sources.
  MemorySource source(packed, packedSize);
  return AddEntryFrom(entry, source, packedSize);
}

bool ArchiveWriter::AddEntryFrom(const EntryInfo& info, PackedSource& source, uint64_t packedSize) {
  if (Failed) return false;
  SourceFault = false;
  EntryFields fields(info);
  fields.UnpackedSize = info.UnpackedSize < 0 ? packedSize : uint64_t(info.UnpackedSize);
  // Continuation flags are decided per part by WriteParts, so the caller's flags are dropped.
  uint16_t flags = uint16_t(info.Flags & ~(ENTRY_CONTINUES_PREV | ENTRY_CONTINUES_NEXT));
  if (info.Password != nullptr) {
    // Unencrypted data cannot be encrypted here part by part: the stored
    // CRC and the parts' CRCs would not match what a reader decrypts.
    if (!info.DataEncrypted || (info.UseSalt && info.Salt == nullptr)) return false;
    flags |= ENTRY_ENCRYPTED;
    if (info.UseSalt) {
      flags |= ENTRY_SALT;
      memcpy(fields.Salt, info.Salt, SALT_SIZE);
    }
  }
  // The source is not read ahead for a whole-entry CRC, so stored entries must bring theirs.
  if (info.Method == METHOD_STORED && !info.KeepDataCrc) return false;
  if (packedSize > 0xFFFFFFFFu || (!info.UnknownSize && fields.UnpackedSize > 0xFFFFFFFFu))
    flags |= ENTRY_LARGE;
  if (BuildNameField(info, fields.Name)) flags |= ENTRY_UNICODE;
  if (BuildTimes(info, fields.Times)) flags |= ENTRY_EXT_TIME;
  fields.DosTime = info.DosTime;
  if ((info.ExtTimes & EXT_MOD_TIME) != 0 && fields.DosTime == 0) fields.DosTime = info.ModTime.ToDos();

  // The whole entry's header tells the size every part's header takes.
  ByteBuffer header;
  // Built with zero size and CRC: only those values change between parts, so the length measured
  // here holds for each part.
  BuildEntryHeader(fields, flags, 0, 0, header);
  if (size_t(header.Size) > MAX_HEADER || fields.Name.Size > 0xFFFF) return false;
  return WriteParts(fields, flags, source, packedSize, EncodedHeaderSize(size_t(header.Size)));
}

// Reads size bytes of the source from offset in chunks, each added to the
// CRCs given (null: none) and with write put into the volume. False when
// the source fails.
bool ArchiveWriter::PassPart(PackedSource& source, uint64_t offset, uint64_t size, ByteBuffer& chunk,
                             uint32_t* crc, uint32_t* second, bool write) {
  // Reads in chunks of at most 1 MiB: 2.5 MiB is read as 1, 1 and 0.5 MiB.
  for (uint64_t at = 0; at < size;) {
    size_t n = size_t(size - at < SOURCE_CHUNK ? size - at : SOURCE_CHUNK);
    if (!source.Read(offset + at, chunk.Items, n)) return false;
    if (crc != nullptr) *crc = Crc32(*crc, chunk.Items, n);
    if (second != nullptr) *second = Crc32(*second, chunk.Items, n);
    if (write) Put(chunk.Items, n);
    at += n;
  }
  return true;
}

uint64_t ArchiveWriter::NextPartSize(uint64_t left, uint64_t headerSize, bool* newVolume) const {
  *newVolume = false;
  if (Options.VolumeSize == 0) return left;
  // Example: VolumeSize 1000, VolumeUsed 900, header 50 and end block 20 give used 970 and room
  // 30, so 100 bytes left yield a part of 30.
  uint64_t used = VolumeUsed + headerSize + EndBlockSize();
  uint64_t room = used < Options.VolumeSize ? Options.VolumeSize - used : 0;
  // A volume that has blocks already gives way when not even one data
  // byte fits; a fresh one takes at least one byte.
  bool fresh = VolumeBlocks == 0;
  if (room == 0 && !fresh && (left > 0 || used > Options.VolumeSize)) {
    *newVolume = true;
    return 0;
  }
  // A fresh volume with no room still takes one byte, so splitting always advances; an empty entry
  // with no room stays in its volume.
  return left > room ? (room > 0 ? room : 1) : left;
}

bool ArchiveWriter::WriteParts(const EntryFields& fields, uint16_t flags, PackedSource& source,
                               uint64_t packedSize, uint64_t headerSize) {
  const EntryInfo& info = fields.Info;
  ByteBuffer chunk;
  // Sized once for the largest chunk that PassPart reads.
  chunk.Add(int32_t(SOURCE_CHUNK));
  ByteBuffer header;
  uint64_t done = 0;
  bool first = true;
  // CRC of every byte written, and of the current part's.
  uint32_t writtenCrc = 0xFFFFFFFF;
  auto sourceFault = [&]() {
    SourceFault = true;
    return Fail();
  };
  for (;;) {
    uint64_t left = packedSize - done;
    bool newVolume = false;
    uint64_t part = NextPartSize(left, headerSize, &newVolume);
    if (newVolume) {
      if (!EndVolume(true) || !StartVolume()) return false;
      continue;
    }
    uint16_t partFlags = flags;
    if (!first) partFlags |= ENTRY_CONTINUES_PREV;
    // Only the final or only part carries the whole entry's CRC. A split part's CRC must be in its
    // header before its data, so its bytes are read once ahead for it.
    uint32_t partCrc = info.DataCrc;
    if (part < left) {
      partFlags |= ENTRY_CONTINUES_NEXT;
      uint32_t crc = 0xFFFFFFFF;
      if (!PassPart(source, done, part, chunk, &crc, nullptr, false)) return sourceFault();
      partCrc = ~crc;
    }
    BuildEntryHeader(fields, partFlags, part, partCrc, header);
    WriteHeader(header);
    uint32_t partWritten = 0xFFFFFFFF;
    // With CheckSource, the bytes actually written are hashed again, so a source that changes
    // between reads is caught against the part CRC and the entry CRC.
    bool check = info.CheckSource;
    if (!PassPart(source, done, part, chunk, check ? &writtenCrc : nullptr, check ? &partWritten : nullptr, true))
      return sourceFault();
    done += part;
    first = false;
    // A write failure during the part's data ends the entry here.
    if (Failed) return false;
    if (info.CheckSource && (partFlags & ENTRY_CONTINUES_NEXT) != 0 && ~partWritten != partCrc)
      return sourceFault();
    if (done >= packedSize) {
      if (info.CheckSource && ~writtenCrc != info.DataCrc) return sourceFault();
      return true;
    }
    // A part shorter than what is left filled its volume, so the volume closes with
    // END_NEXT_VOLUME and the next one opens.
    if (!EndVolume(true) || !StartVolume()) return false;
  }
}
