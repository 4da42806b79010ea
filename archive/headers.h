// The archive's block records. The block layout, types, flags and versions
// are in common/format.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/format.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/strings.h"

struct CommonHeader {
  uint16_t HeadCrc = 0;
  uint8_t HeadType = 0;
  uint16_t HeadFlags = 0;
  uint16_t HeadSize = 0;
};

// HEAD_MAIN: common header, AuthPosHigh (2), AuthPos (4), then CryptVersion
// (1) with MAIN_CRYPT_VERSION.
struct ArchiveHeader : CommonHeader {
  uint16_t AuthPosHigh = 0;
  uint32_t AuthPos = 0;
  uint8_t CryptVersion = 0;
};

// HEAD_FILE and HEAD_SUB. Layout after the common header:
//   7 PackedSize(4) 11 UnpackedSize(4) 15 HostSystem(1) 16 DataCrc(4)
//  20 DosTime(4) 24 Version(1) 25 Method(1) 26 NameLength(2) 28 Attributes(4)
//  [32 PackedSizeHigh(4) 36 UnpackedSizeHigh(4)]  with ENTRY_LARGE
//  name field (NameLength), SubData (HEAD_SUB), Salt (8, ENTRY_SALT),
//  extended times (ENTRY_EXT_TIME).
struct EntryHeader : CommonHeader {
  uint32_t PackedSize = 0;
  uint32_t UnpackedSize = 0;
  uint8_t HostSystem = 0;
  uint32_t DataCrc = 0;
  uint32_t DosTime = 0;
  uint8_t Version = 0;
  uint8_t Method = 0;
  uint16_t NameLength = 0;
  // For a sub-block: its flags (COMMENT_UTF16).
  uint32_t Attributes = 0;
  // The Attributes of a HOST_UNIX entry as stored (type and permission bits),
  // which FixAttributes leaves alone; 0 for any other host.
  uint32_t UnixMode = 0;
  uint32_t PackedSizeHigh = 0;
  uint32_t UnpackedSizeHigh = 0;
  uint64_t FullPackedSize = 0;
  uint64_t FullUnpackedSize = 0;

  // Narrow name in the OEM code page, and the wide twin (empty when none).
  char Name[NAME_BUFFER_SIZE] = {};
  WideChar NameW[NAME_BUFFER_SIZE] = {};
  ByteBuffer SubData;
  uint8_t Salt[SALT_SIZE] = {};
  DateTime ModTime;
  DateTime CreateTime;
  DateTime AccessTime;
  DateTime ArchiveTime;

  bool IsDirectory() const { return (HeadFlags & ENTRY_DIRECTORY) == ENTRY_DIRECTORY; }
  // Only hosts with DOS attributes know volume labels (attribute 0x08).
  bool IsVolumeLabel() const { return HostSystem <= HOST_WINDOWS && (Attributes & 0x08) != 0; }
};

// HEAD_END: common header, ArchiveDataCrc (4) with END_DATA_CRC, then
// VolumeNumber (2) with END_VOLUME_NUMBER.
struct EndHeader : CommonHeader {
  uint32_t ArchiveDataCrc = 0;
  uint16_t VolumeNumber = 0;
};
