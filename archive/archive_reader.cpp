#include "archive/archive_reader.h"

#include <cstring>

#include "archive/header_buffer.h"
#include "archive/name_decoder.h"
#include "archive/volumes.h"
#include "common/error_state.h"
#include "common/services.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace {

// The marker and a 13-byte main header come before the first block that can
// be encrypted.
constexpr int64_t FIRST_ENCRYPTED_BLOCK = int64_t(MARKER_SIZE + MAIN_HEADER_SIZE);
// Entries of versions before this one mark directories only by attribute.
constexpr uint8_t VERSION_DIRECTORY_FLAGS = 20;
// Packed CRCs of volume parts exist from this version on.
constexpr uint8_t VERSION_PACKED_CRC = 20;
constexpr uint32_t ATTR_DIRECTORY = 0x10;
constexpr uint32_t ATTR_FILE = 0x20;
// Walks over plain headers let the user cancel every this many blocks.
constexpr unsigned CANCEL_CHECK_BLOCKS = 128;

uint16_t CheckValue(uint32_t crc) { return uint16_t(~crc & 0xFFFF); }

// Moves position (a file offset, at most INT64_MAX) on by n. False when the
// result would pass the last file offset: no archive has such a block, and
// sizes that large are what would wrap the sum around 2^64 or overflow a
// signed position.
bool AdvancePosition(uint64_t& position, uint64_t n) {
  if (n > uint64_t(INT64_MAX) - position) return false;
  position += n;
  return true;
}

// Reads the extended times: a 16-bit word of four 4-bit groups, from the top
// modification, creation, access and archive time. A group with bit 3 has a
// time: a DOS time follows (the modification time has its own already), bit 2
// adds one second, and bits 0-1 count the bytes (1 to 3) of the sub-second
// remainder that follow, the last byte being the most significant.
void ReadExtendedTimes(HeaderBuffer& buffer, EntryHeader& entry) {
  uint16_t flags = buffer.Get16();
  DateTime* times[4] = {&entry.ModTime, &entry.CreateTime, &entry.AccessTime, &entry.ArchiveTime};
  for (int i = 0; i < 4; i++) {
    unsigned group = (flags >> ((3 - i) * 4)) & 0xF;
    if ((group & 8) == 0) continue;
    DateTime& time = *times[i];
    if (i != 0) time.FromDos(buffer.Get32());
    if ((group & 4) != 0) time.Second++;
    time.Remainder = 0;
    unsigned count = group & 3;
    for (unsigned j = 0; j < count; j++)
      time.Remainder |= int32_t(buffer.GetByte()) << (8 * (j + 3 - count));
  }
}

void ConvertSlashesW(WideChar* name) {
  for (; *name != 0; name++)
    if (*name == u'/') *name = u'\\';
}

// Appends text within the 1024-byte name.
void AppendBounded(char* name, const char* text) {
  size_t length = strlen(name);
  CopyTruncated(name + length, text, NAME_BUFFER_SIZE - length);
}

}  // namespace

ArchiveReader::ArchiveReader(ReaderOptions* options)
    : Options(options != nullptr ? options : &OwnOptions) {
  MainHead.HeadType = HEAD_MAIN;
  MainHead.HeadSize = uint16_t(MAIN_HEADER_SIZE);
  ShareWrite = Options->ShareWrite;
}

ArchiveReader::~ArchiveReader() = default;

size_t ArchiveReader::ReadBlock() {
  if (!IsOpen()) return 0;
  BlockStart = Tell();
  HeaderBuffer buffer(this);

  bool decrypt = HeadersEncrypted && BlockStart >= int64_t(SfxOffset) + FIRST_ENCRYPTED_BLOCK;
  if (decrypt) {
    if (Read(HeaderSalt, SALT_SIZE) != int32_t(SALT_SIZE)) return 0;
    if (Options->Password.Empty() &&
        !UiAskPassword(PASSWORD_HEADERS, Name, Options->Password.Data(), PasswordText::SIZE)) {
      Close();
      ErrorState::Fail(EXIT_USER_BREAK);
    }
    Options->Password.Terminate();
    HeaderDecryptor.SetKey(Options->Password.Text(), HeaderSalt,
                           MainHead.CryptVersion >= VERSION_NEWER_KEY, false);
    buffer.Crypt = &HeaderDecryptor;
  }

  buffer.Read(COMMON_HEADER_SIZE);
  if (buffer.ValidSize == 0) {
    int64_t length = Length();
    if (BlockStart > length || NextBlockStart > length) {
      UiMessage(MSG_UNEXPECTED_END);
      ErrorState::Record(EXIT_WARNING);
    }
    return 0;
  }

  CommonHeader common;
  common.HeadCrc = buffer.Get16();
  common.HeadType = buffer.GetByte();
  common.HeadFlags = buffer.Get16();
  common.HeadSize = buffer.Get16();
  if (common.HeadSize < COMMON_HEADER_SIZE) {
    UiMessage(MSG_CORRUPT_HEADER, "???");
    BrokenHeader = true;
    ErrorState::Record(EXIT_CRC);
    return 0;
  }

  // An old comment and a main header with an inline comment are read only as
  // far as their fixed fields; the rest is skipped by HeadSize.
  if (common.HeadType == HEAD_OLD_COMMENT ||
      (common.HeadType == HEAD_MAIN && (common.HeadFlags & MAIN_COMMENT) != 0))
    buffer.Read(MAIN_HEADER_SIZE - COMMON_HEADER_SIZE);
  else
    buffer.Read(common.HeadSize - COMMON_HEADER_SIZE);
  // Every step to the next block is checked against the last file offset:
  // a hostile size must neither overflow the position nor wrap it around
  // 2^64 back into this header. With HeadSize of 7 or more every step that
  // passes moves forward.
  uint64_t next = uint64_t(BlockStart);
  bool possible = AdvancePosition(next, common.HeadSize);

  switch (common.HeadType) {
    case HEAD_MAIN:
      static_cast<CommonHeader&>(MainHead) = common;
      MainHead.AuthPosHigh = buffer.Get16();
      MainHead.AuthPos = buffer.Get32();
      if ((common.HeadFlags & MAIN_CRYPT_VERSION) != 0) MainHead.CryptVersion = buffer.GetByte();
      break;
    case HEAD_END:
      static_cast<CommonHeader&>(EndHead) = common;
      EndHead.ArchiveDataCrc = (common.HeadFlags & END_DATA_CRC) != 0 ? buffer.Get32() : 0;
      EndHead.VolumeNumber = (common.HeadFlags & END_VOLUME_NUMBER) != 0 ? buffer.Get16() : 0;
      break;
    case HEAD_FILE:
    case HEAD_SUB: {
      EntryHeader& entry = common.HeadType == HEAD_FILE ? FileHead : SubHead;
      ReadEntry(buffer, common);
      possible = possible && AdvancePosition(next, entry.FullPackedSize);
      bool inlineComment = (entry.HeadFlags & ENTRY_INLINE_COMMENT) != 0;
      if (CheckValue(buffer.Crc(inlineComment)) != entry.HeadCrc) {
        if (common.HeadType == HEAD_SUB) AppendBounded(entry.Name, "- ???");
        BrokenHeader = true;
        ErrorState::Record(EXIT_WARNING);
        UiMessage(MSG_CORRUPT_HEADER, OemToAnsiTemp(entry.Name));
      }
      break;
    }
    default:
      if ((common.HeadFlags & HEAD_ADD_SIZE) != 0) {
        uint32_t addSize = buffer.Get32();
        possible = possible && AdvancePosition(next, addSize);
      }
      break;
  }
  // The padding to whole cipher blocks and the salt belong to the block.
  if (decrypt)
    possible = possible && AdvancePosition(next, uint64_t(buffer.Data.Size - buffer.ValidSize) +
                                                     SALT_SIZE);
  // A corrupt header leads nowhere: the walk does not go on from it.
  NextBlockStart = possible ? int64_t(next) : BlockStart;

  ComputedHeadCrc = CheckValue(buffer.Crc(false));
  LastHeadType = common.HeadType;

  if (decrypt) {
    if (ComputedHeadCrc != common.HeadCrc && !PaddedEndExcused()) {
      UiMessage(MSG_WRONG_PASSWORD_CRC, Name);
      Close();
      BrokenHeader = true;
      ErrorState::Record(EXIT_CRC);
      return 0;
    }
  }

  if (!possible) {
    UiMessage(MSG_CORRUPT_HEADER, "???");
    BrokenHeader = true;
    ErrorState::Record(EXIT_CRC);
    return 0;
  }
  return size_t(buffer.ValidSize);
}

// An encrypted end block marked as padded whose last 7 bytes in the file are
// zero is accepted although its CRC fails.
bool ArchiveReader::PaddedEndExcused() {
  if (LastHeadType != HEAD_END || (EndHead.HeadFlags & END_PADDED) == 0) return false;
  FilePositionGuard guard(this);
  int64_t end = Tell();
  if (end < 7) return false;
  Seek(end - 7, SEEK_FROM_START);
  for (int i = 0; i < 7; i++)
    if (ReadByte() != 0) return false;
  return true;
}

void ArchiveReader::ReadEntry(HeaderBuffer& buffer, const CommonHeader& common) {
  bool isFile = common.HeadType == HEAD_FILE;
  EntryHeader& entry = isFile ? FileHead : SubHead;
  static_cast<CommonHeader&>(entry) = common;
  entry.PackedSize = buffer.Get32();
  entry.UnpackedSize = buffer.Get32();
  entry.HostSystem = buffer.GetByte();
  entry.DataCrc = buffer.Get32();
  entry.DosTime = buffer.Get32();
  entry.Version = buffer.GetByte();
  entry.Method = buffer.GetByte();
  entry.NameLength = buffer.Get16();
  entry.Attributes = buffer.Get32();
  // Kept apart: FixAttributes gives such an entry plain Windows attributes.
  entry.UnixMode = entry.HostSystem == HOST_UNIX ? entry.Attributes : 0;
  if ((entry.HeadFlags & ENTRY_LARGE) != 0) {
    entry.PackedSizeHigh = buffer.Get32();
    entry.UnpackedSizeHigh = buffer.Get32();
  } else {
    entry.PackedSizeHigh = 0;
    entry.UnpackedSizeHigh = 0;
    if (entry.UnpackedSize == UNKNOWN_SIZE_LOW) {
      entry.UnpackedSize = 0;
      entry.UnpackedSizeHigh = UNKNOWN_SIZE_HIGH;
    }
  }
  entry.FullPackedSize = uint64_t(entry.PackedSizeHigh) << 32 | entry.PackedSize;
  entry.FullUnpackedSize = uint64_t(entry.UnpackedSizeHigh) << 32 | entry.UnpackedSize;

  // The name field: the narrow name up to its first zero; for a file with a
  // wide name, either the whole field is UTF-8 (no zero in it) or the
  // compressed wide name follows the zero.
  uint8_t field[NAME_FIELD_LIMIT + 1];
  size_t fieldSize = entry.NameLength < NAME_FIELD_LIMIT ? entry.NameLength : NAME_FIELD_LIMIT;
  buffer.GetBytes(field, fieldSize);
  field[fieldSize] = 0;
  CopyTruncated(entry.Name, reinterpret_cast<const char*>(field), NAME_BUFFER_SIZE);
  entry.NameW[0] = 0;

  if (!isFile) {
    // Whatever lies between the name and the salt belongs to the sub-block.
    int32_t subSize = int32_t(entry.HeadSize) - int32_t(entry.NameLength) -
                      int32_t(ENTRY_HEADER_SIZE);
    if ((entry.HeadFlags & ENTRY_SALT) != 0) subSize -= int32_t(SALT_SIZE);
    // The high size words sit before the name too; counting them keeps the
    // salt of a large sub-block where it is.
    if ((entry.HeadFlags & ENTRY_LARGE) != 0) subSize -= 8;
    entry.SubData.Truncate(0);
    if (subSize > 0) {
      entry.SubData.Add(subSize);
      buffer.GetBytes(entry.SubData.Items, size_t(subSize));
    }
  } else {
    if ((entry.HeadFlags & ENTRY_UNICODE) != 0) {
      size_t length = strlen(reinterpret_cast<const char*>(field));
      if (length == entry.NameLength) {
        Utf8ToWide(reinterpret_cast<const char*>(field), entry.NameW, NAME_BUFFER_SIZE);
        WideToAnsi(entry.NameW, entry.Name, NAME_BUFFER_SIZE);
        AnsiToOem(entry.Name, entry.Name);
      } else {
        size_t encoded = fieldSize > length ? fieldSize - length - 1 : 0;
        NameDecoder decoder;
        // Only the field's bytes are the narrow name's: a run that reaches
        // past them reads zeros, not what an earlier header left in field.
        decoder.Decode(field, fieldSize, field + length + 1, encoded, entry.NameW,
                       NAME_BUFFER_SIZE);
      }
      if (entry.NameW[0] == 0) entry.HeadFlags &= uint16_t(~ENTRY_UNICODE);
    }
    // Old versions marked directories by their attribute only; hosts beyond
    // those known have attributes of their own kind.
    if (entry.Version < VERSION_DIRECTORY_FLAGS && (entry.Attributes & ATTR_DIRECTORY) != 0)
      entry.HeadFlags |= ENTRY_DIRECTORY;
    if (entry.HostSystem >= HOST_FIRST_UNKNOWN)
      entry.Attributes = entry.IsDirectory() ? ATTR_DIRECTORY : ATTR_FILE;
    ConvertSlashes(entry.Name);
    ConvertSlashesW(entry.NameW);
  }

  if ((entry.HeadFlags & ENTRY_SALT) != 0) buffer.GetBytes(entry.Salt, SALT_SIZE);
  entry.ModTime.FromDos(entry.DosTime);
  entry.CreateTime.Clear();
  entry.AccessTime.Clear();
  entry.ArchiveTime.Clear();
  if ((entry.HeadFlags & ENTRY_EXT_TIME) != 0) ReadExtendedTimes(buffer, entry);
}

void ArchiveReader::FixAttributes() {
  if (FileHead.HostSystem > HOST_WINDOWS)
    FileHead.Attributes = FileHead.IsDirectory() ? ATTR_DIRECTORY : ATTR_FILE;
}

bool ArchiveReader::FindMarker() {
  uint8_t start[MARKER_SIZE];
  if (Read(start, MARKER_SIZE) != int32_t(MARKER_SIZE)) return false;
  SfxOffset = 0;
  if (IsArchiveMarker(start)) return true;

  uint8_t* window = static_cast<uint8_t*>(Alloc(MARKER_SEARCH_BUFFER));
  if (window == nullptr) FailOutOfMemory();
  size_t wanted = MARKER_SEARCH_BUFFER - MARKER_SEARCH_GUARD;
  size_t count = 0;
  while (count < wanted) {
    int32_t got = Read(window + count, wanted - count);
    if (got <= 0) break;
    count += size_t(got);
  }
  bool found = false;
  for (size_t i = 0; i + MARKER_SIZE <= count; i++) {
    if (IsArchiveMarker(window + i)) {
      SfxOffset = uint32_t(MARKER_SIZE + i);
      Seek(SfxOffset, SEEK_FROM_START);
      Read(start, MARKER_SIZE);
      found = true;
      break;
    }
  }
  Free(window);
  return found;
}

bool ArchiveReader::Identify(bool allowBroken) {
  HeadersEncrypted = false;
  if (!FindMarker()) return false;

  // A main header that cannot be read at all leaves nothing to compare its
  // check value with: not an archive.
  if (ReadBlock() == 0) return false;
  SkipToNext();
  if (ComputedHeadCrc != MainHead.HeadCrc) {
    // Damaged data like any header whose check fails, also when the run goes
    // on (allowBroken): its end must not read as success.
    UiMessage(MSG_CORRUPT_ARCHIVE_HEADER);
    ErrorState::Record(EXIT_CRC);
    if (!allowBroken) return false;
  }

  Solid = (MainHead.HeadFlags & MAIN_SOLID) != 0;
  HasComment = (MainHead.HeadFlags & MAIN_COMMENT) != 0;
  HeadersEncrypted = (MainHead.HeadFlags & MAIN_ENCRYPTED_HEADERS) != 0;
  if (MainHead.CryptVersion > VERSION_MAX) {
    ErrorState::Record(EXIT_WARNING);
    return false;
  }
  ScanForComment();
  return true;
}

// Sub-blocks between the main header and the first other block may hold the
// comment. With encrypted headers this is where the password is first asked.
void ArchiveReader::ScanForComment() {
  FilePositionGuard guard(this);
  int64_t savedStart = BlockStart;
  int64_t savedNext = NextBlockStart;
  while (ReadBlock() != 0) {
    if (LastHeadType != HEAD_SUB) break;
    if (strcmp(SubHead.Name, "CMT") == 0) HasComment = true;
    CheckCancelInWalk();
    SkipToNext();
  }
  BlockStart = savedStart;
  NextBlockStart = savedNext;
}

void ArchiveReader::CheckOrExit(bool allowBroken) {
  if (Identify(allowBroken)) return;
  UiMessage(MSG_NOT_VOLUME);
  ErrorState::Fail(EXIT_FATAL);
}

bool ArchiveReader::OpenChecked(const char* name, const WideChar* nameW) {
  if (!OpenOrReport(name, nameW)) return false;
  if (Identify(false)) return true;
  UiMessage(MSG_NOT_VOLUME);
  Close();
  return false;
}

void ArchiveReader::SkipToNext() {
  // Past the end of what the system can seek to is past the end of the
  // archive: the next read then reports the unexpected end.
  if (!SeekRaw(NextBlockStart, SEEK_FROM_START)) Seek(0, SEEK_FROM_END);
}

void ArchiveReader::CheckCancelInWalk() {
  // Each encrypted header may have cost a key derivation: a salt of its own
  // per header is legal, and the cache then serves none of them.
  if (HeadersEncrypted || ++WalkBlocks % CANCEL_CHECK_BLOCKS == 0) CheckCancel();
}

size_t ArchiveReader::FindBlock(uint8_t type) {
  for (;;) {
    size_t size = ReadBlock();
    if (size == 0) return 0;
    if (LastHeadType == HEAD_END && type != HEAD_END) return 0;
    CheckCancelInWalk();
    if (LastHeadType == type) return size;
    SkipToNext();
  }
}

size_t ArchiveReader::FindSubBlock(const char* name) {
  for (;;) {
    size_t size = ReadBlock();
    if (size == 0 || LastHeadType == HEAD_END) return 0;
    CheckCancelInWalk();
    if (LastHeadType == HEAD_SUB && strcmp(SubHead.Name, name) == 0) return size;
    SkipToNext();
  }
}

bool ArchiveReader::NextVolume(VolumeChannel* channel) {
  uint8_t type = LastHeadType;
  EntryHeader& entry = type == HEAD_SUB ? SubHead : FileHead;
  bool split = (type == HEAD_FILE || type == HEAD_SUB) &&
               (entry.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;

  if (channel != nullptr && split && entry.Version >= VERSION_PACKED_CRC &&
      entry.DataCrc != 0xFFFFFFFF && channel->PackedCrc != ~entry.DataCrc)
    UiMessage(MSG_PACKED_CRC_FAILED, entry.Name);

  int64_t position = Tell();
  Close();

  char current[NAME_BUFFER_SIZE];
  WideChar currentW[NAME_BUFFER_SIZE];
  CopyTruncated(current, Name, NAME_BUFFER_SIZE);
  CopyTruncatedW(currentW, NameW, NAME_BUFFER_SIZE);

  // The next name in both forms: the wide one names the volume also where
  // the ANSI code page cannot express its folder or name.
  bool oldNumbering = (MainHead.HeadFlags & MAIN_NEW_NAMING) == 0;
  char next[NAME_BUFFER_SIZE];
  WideChar nextW[NAME_BUFFER_SIZE];
  CopyTruncated(next, current, NAME_BUFFER_SIZE);
  AdvanceVolumeName(next, oldNumbering);
  CopyTruncatedW(nextW, currentW, NAME_BUFFER_SIZE);
  if (nextW[0] != 0) AdvanceVolumeNameW(nextW, oldNumbering);
  const WideChar* openW = nextW[0] != 0 ? nextW : nullptr;

  bool alternateTried = false;
  bool opened = true;
  while (!Open(next, openW, false, false)) {
    if (!alternateTried) {
      // A set named the old way although its header says otherwise.
      alternateTried = true;
      char alternate[NAME_BUFFER_SIZE];
      WideChar alternateW[NAME_BUFFER_SIZE];
      CopyTruncated(alternate, current, NAME_BUFFER_SIZE);
      AdvanceVolumeName(alternate, true);
      CopyTruncatedW(alternateW, currentW, NAME_BUFFER_SIZE);
      if (alternateW[0] != 0) AdvanceVolumeNameW(alternateW, true);
      if (Open(alternate, alternateW[0] != 0 ? alternateW : nullptr, false, false)) break;
    }
    char asked[NAME_BUFFER_SIZE];
    CopyTruncated(asked, next, NAME_BUFFER_SIZE);
    if (!UiAskNextVolume(next)) {
      opened = false;
      break;
    }
    // A name the user gave has no wide twin (the old one would name the file
    // that was not found); trying again as it stood keeps it.
    if (strcmp(asked, next) != 0) openW = nullptr;
  }
  if (!opened) {
    UiMessage(MSG_VOLUME_MISSING);
    Open(current, currentW[0] != 0 ? currentW : nullptr, false, false);
    Seek(position, SEEK_FROM_START);
    return false;
  }

  CheckOrExit(true);
  UiExtractingFrom(Name);

  size_t found = split ? FindBlock(type) : ReadBlock();
  if (found != 0 && LastHeadType == HEAD_FILE) {
    FixAttributes();
    Seek(NextBlockStart - int64_t(FileHead.FullPackedSize), SEEK_FROM_START);
  }

  if (channel != nullptr) {
    if (type == HEAD_END) {
      channel->ContinuesNext = false;
    } else if (found == 0) {
      // No header continues the entry here: its data ends, and its CRC
      // check tells the user.
      channel->ContinuesNext = false;
      channel->PackedLeft = 0;
    } else {
      channel->ContinuesNext = (entry.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
      channel->PackedLeft = entry.FullPackedSize;
    }
    channel->VolumeSize = uint64_t(Length());
    channel->VolumeRead = 0;
    channel->PackedCrc = 0xFFFFFFFF;
  }
  return true;
}
