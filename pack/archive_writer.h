// The container writer: the marker, the main header, file and sub-block
// entries with their (already packed) data, other blocks, and the end block;
// encrypted data and encrypted headers; volumes of a chosen size with entries
// split across them; an optional module before the marker.
//
// Bytes go to a VolumeOutput: in memory (MemoryVolumes, for tests) or to
// files named the way the reader looks for them (FileVolumes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/headers.h"
#include "platform/disk_file.h"
#include "platform/memory.h"
#include "platform/strings.h"

class VolumeOutput {
 public:
  virtual ~VolumeOutput() = default;
  // Starts volume number (0 for the first). False when it cannot be made.
  virtual bool BeginVolume(int number) = 0;
  // False when the bytes could not be written.
  virtual bool Write(const void* data, size_t size) = 0;
  // False when the volume could not be completed.
  virtual bool EndVolume() = 0;
};

// Every volume as a byte buffer.
class MemoryVolumes : public VolumeOutput {
 public:
  MemoryVolumes() = default;
  ~MemoryVolumes() override;
  MemoryVolumes(const MemoryVolumes&) = delete;
  MemoryVolumes& operator=(const MemoryVolumes&) = delete;

  bool BeginVolume(int number) override;
  bool Write(const void* data, size_t size) override;
  bool EndVolume() override { return true; }

  int Count() const { return Volumes.Size; }
  ByteBuffer& Volume(int number) { return *Volumes[size_t(number)]; }

 private:
  GrowableArray<ByteBuffer*> Volumes;
  int Current = 0;
};

// Volumes as files: the first under the name given, each next one under the
// name the reader forms from the one before (AdvanceVolumeName).
class FileVolumes : public VolumeOutput {
 public:
  FileVolumes(const char* firstName, bool newNaming);
  bool BeginVolume(int number) override;
  bool Write(const void* data, size_t size) override;
  bool EndVolume() override;
  // The name of the volume begun last.
  const char* CurrentName() const { return Name; }

 private:
  char Name[NAME_BUFFER_SIZE];
  bool NewNaming;
  DiskFile File;
};

struct WriterOptions {
  // Further main header flags (MAIN_SOLID, MAIN_LOCKED, MAIN_RECOVERY ...);
  // the writer adds MAIN_VOLUME, MAIN_FIRST_VOLUME, MAIN_NEW_NAMING,
  // MAIN_ENCRYPTED_HEADERS, MAIN_CRYPT_VERSION and MAIN_COMMENT from the
  // fields below.
  uint16_t MainFlags = 0;
  uint16_t AuthPosHigh = 0;
  uint32_t AuthPos = 0;
  bool WriteCryptVersion = false;
  uint8_t CryptVersion = 0;
  // Encrypts every header after the main header; the key mode follows
  // CryptVersion (36 and above: the newer key).
  const char* HeaderPassword = nullptr;
  // Salts of encrypted headers and entries come from this seed, or with
  // RandomSalts from the system's secure random source; with OneHeaderSalt
  // every header uses the same salt (one key derivation).
  uint32_t SaltSeed = 1;
  bool RandomSalts = false;
  bool OneHeaderSalt = false;
  // An old-style comment inside the main header (MAIN_COMMENT): raw bytes
  // after the fixed fields, which the header CRC does not cover.
  const uint8_t* InlineComment = nullptr;
  size_t InlineCommentSize = 0;
  // Bytes of the module written before the marker of the first volume.
  const uint8_t* Module = nullptr;
  size_t ModuleSize = 0;
  // 0: one volume. Otherwise no volume grows beyond this size, except that
  // each volume takes at least one header and one byte of data.
  uint64_t VolumeSize = 0;
  bool NewNaming = false;
  // END_DATA_CRC, END_VOLUME_NUMBER, END_PADDED (7 zero bytes at the end of
  // the end block); END_NEXT_VOLUME is set between volumes, and given here it
  // marks the last volume too (a set whose next volume is written apart).
  uint16_t EndFlags = 0;
  bool WriteEnd = true;
};

enum WideNameForm : int { WIDE_NAME_NONE = 0, WIDE_NAME_UTF8 = 1, WIDE_NAME_COMPRESSED = 2 };

// Which extended times are written (bit 3 modification ... bit 0 archive,
// as the groups of the flags word).
constexpr uint8_t EXT_MOD_TIME = 8;
constexpr uint8_t EXT_CREATE_TIME = 4;
constexpr uint8_t EXT_ACCESS_TIME = 2;
constexpr uint8_t EXT_ARCHIVE_TIME = 1;

struct EntryInfo {
  uint8_t Type = HEAD_FILE;  // HEAD_FILE or HEAD_SUB
  // Further flags: ENTRY_SOLID, ENTRY_VERSIONED, ENTRY_DIRECTORY,
  // ENTRY_INLINE_COMMENT, ENTRY_LARGE (forced). The writer adds
  // ENTRY_CONTINUES_*, ENTRY_ENCRYPTED, ENTRY_SALT, ENTRY_UNICODE,
  // ENTRY_EXT_TIME and ENTRY_LARGE when a size needs it.
  uint16_t Flags = 0;
  // The narrow name (OEM code page); for a sub-block its type name.
  const char* Name = "";
  // A wide name and how it is stored; with an empty Name the narrow name is
  // made from it.
  const WideChar* NameW = nullptr;
  WideNameForm WideForm = WIDE_NAME_NONE;
  uint8_t HostSystem = HOST_WINDOWS;
  uint32_t Attributes = 0x20;
  uint32_t DosTime = 0;
  uint8_t Version = VERSION_29;
  uint8_t Method = METHOD_STORED;
  // -1: the size of the data given (stored entries).
  int64_t UnpackedSize = -1;
  // Writes the "unknown size" value instead.
  bool UnknownSize = false;
  // CRC-32 of the unpacked data; computed by the writer for stored data
  // unless KeepDataCrc.
  uint32_t DataCrc = 0;
  bool KeepDataCrc = false;
  // Encrypts the packed data with this password; with UseSalt an 8-byte
  // salt is made (or Salt taken) and stored.
  const char* Password = nullptr;
  bool UseSalt = true;
  const uint8_t* Salt = nullptr;
  // The packed data given is encrypted already, with Password and Salt (which
  // must then be given when UseSalt is set) under the key of Version; the
  // data CRC must be given too (KeepDataCrc).
  bool DataEncrypted = false;
  // Extended times: the times whose bit is in ExtTimes are written with
  // their odd second and sub-second remainder.
  uint8_t ExtTimes = 0;
  DateTime ModTime;
  DateTime CreateTime;
  DateTime AccessTime;
  DateTime ArchiveTime;
  // HEAD_SUB: bytes between the name and the salt.
  const uint8_t* SubData = nullptr;
  size_t SubDataSize = 0;
  // Zero bytes after the parsed fields; ENTRY_INLINE_COMMENT keeps them out
  // of the header CRC.
  uint16_t TrailingBytes = 0;
  // Stored data read from a source that may change while it is read (a file
  // on disk, whose CRC came from an earlier read): the bytes written are
  // checked against DataCrc, and each part's against the CRC its header
  // took, so that an archive never goes out failing its own CRC.
  bool CheckSource = false;
};

// Packed data read by position: an entry's parts are read twice when it is
// split over volumes (once for the part's CRC, once to write it).
class PackedSource {
 public:
  virtual ~PackedSource() = default;
  // False when the bytes cannot be read.
  virtual bool Read(uint64_t offset, void* data, size_t size) = 0;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(VolumeOutput* output) : Output(output) {}
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Writes the module, the marker and the main header of the first volume.
  bool Begin(const WriterOptions& options);
  // One entry and its packed data (for a stored entry the data itself). With
  // volumes the data is split into parts, each behind its own header; a part
  // that continues carries the CRC of its own packed bytes.
  bool AddEntry(const EntryInfo& info, const void* packed, uint64_t packedSize);
  // The same with packed data too large to hold in memory. With a Password
  // the data must be encrypted already (DataEncrypted); UnpackedSize -1
  // means packedSize.
  bool AddEntryFrom(const EntryInfo& info, PackedSource& source, uint64_t packedSize);
  // A block of any type: body follows the common header; with dataSize > 0
  // (or addSize set) HEAD_ADD_SIZE and a 32-bit size are written first and
  // the data follows the header.
  bool AddBlock(uint8_t type, uint16_t flags, const void* body, size_t bodySize,
                const void* data = nullptr, uint32_t dataSize = 0, bool addSize = false);
  // The end block of the last volume.
  bool Finish();

  int VolumeCount() const { return VolumeNumber + 1; }
  // A fresh salt from the seed or the random source (false when that failed).
  bool NextSalt(uint8_t salt[SALT_SIZE]);
  bool HasFailed() const { return Failed; }
  // The last entry failed because its source could not be read, or (with
  // CheckSource) gave other bytes than its CRC says.
  bool SourceFailed() const { return SourceFault; }

 private:
  // What every part's header of one entry shares.
  struct EntryFields {
    explicit EntryFields(const EntryInfo& info) : Info(info) {}
    const EntryInfo& Info;
    uint64_t UnpackedSize = 0;
    uint32_t DosTime = 0;
    uint8_t Salt[SALT_SIZE] = {};
    ByteBuffer Name;   // the name field
    ByteBuffer Times;  // the extended-time field (empty: none)
  };
  static void BuildEntryHeader(const EntryFields& fields, uint16_t partFlags, uint64_t partSize,
                               uint32_t partCrc, ByteBuffer& header);
  // The packed bytes of the entry as parts, each behind its header, across
  // as many volumes as the volume size needs.
  bool WriteParts(const EntryFields& fields, uint16_t flags, PackedSource& source,
                  uint64_t packedSize, uint64_t headerSize);
  // The bytes of the next part (of left still to write) that fit the current
  // volume; *newVolume when the volume must end first.
  uint64_t NextPartSize(uint64_t left, uint64_t headerSize, bool* newVolume) const;
  bool PassPart(PackedSource& source, uint64_t offset, uint64_t size, ByteBuffer& chunk, uint32_t* crc,
                uint32_t* second, bool write);
  bool StartVolume();
  bool Fail() {
    Failed = true;
    return false;
  }
  bool EndVolume(bool more);
  // The header as it goes into the file: encrypted with its salt in front
  // when the headers are encrypted.
  void WriteHeader(const ByteBuffer& header);
  uint64_t EncodedHeaderSize(size_t size) const;
  uint64_t EndBlockSize() const;
  void Put(const void* data, size_t size);

  VolumeOutput* Output;
  WriterOptions Options;
  int VolumeNumber = -1;
  uint64_t VolumeUsed = 0;
  // Blocks written after the main header of the current volume.
  int VolumeBlocks = 0;
  // Bytes of the current volume after its main header, for END_DATA_CRC.
  uint32_t VolumeCrc = 0xFFFFFFFF;
  bool Failed = false;
  bool SourceFault = false;
  uint32_t SaltState = 1;
  uint8_t HeaderSalt[SALT_SIZE] = {};
};
