#include "extract/comment.h"

#include <cstdint>
#include <cstring>

#include "common/error_state.h"
#include "crypt/crc32.h"
#include "extract/sub_blocks.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/strings.h"

// The UTF-16 conversion needs twice the unpacked size plus one byte.
static_assert(uint64_t(SUB_DATA_MEMORY_LIMIT) * 2 + 1 <= uint64_t(INT32_MAX),
              "a comment taken into memory must still fit its converted form");

bool FetchComment(ArchiveReader& archive, ByteBuffer& buffer) {
  buffer.Truncate(0);
  if (!archive.HasComment) return false;
  // The inline comment's bytes sit inside the main header and are not
  // unpacked. They are not read as a block either: they would be taken for
  // an encrypted header in a header-encrypted archive (asking for the
  // password), and damaged ones for a damaged block, for a result that is
  // "no comment" in any case.
  if ((archive.MainHead.HeadFlags & MAIN_COMMENT) != 0) return false;

  FilePositionGuard guard(&archive);
  int64_t savedStart = archive.BlockStart;
  int64_t savedNext = archive.NextBlockStart;
  archive.Seek(int64_t(archive.SfxOffset) + int64_t(MARKER_SIZE) + archive.MainHead.HeadSize,
               SEEK_FROM_START);
  size_t size = 0;
  if (archive.FindSubBlock(COMMENT_SUB_NAME) != 0) size = ReadCommentData(archive, buffer);
  archive.BlockStart = savedStart;
  archive.NextBlockStart = savedNext;
  return size != 0;
}

char* ReadArchiveComment(const char* path, size_t& length, uint32_t* archiveStart) {
  length = 0;
  InitCrcTable();
  ErrorState::Reset();
  ArchiveReader archive;
  if (!archive.OpenChecked(path, nullptr)) return nullptr;
  if (archiveStart != nullptr) *archiveStart = archive.SfxOffset;
  ByteBuffer buffer;
  if (!FetchComment(archive, buffer)) return nullptr;
  length = size_t(buffer.Size);
  char* copy = static_cast<char*>(Alloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, buffer.Items, length);
  copy[length] = 0;
  return copy;
}

size_t ReadCommentData(ArchiveReader& archive, ByteBuffer& buffer) {
  bool utf16 = (archive.SubHead.Attributes & COMMENT_UTF16) != 0;
  if (!ExtractSubData(archive, &buffer, nullptr)) {
    buffer.Truncate(0);
    return 0;
  }
  if (!utf16) return size_t(buffer.Size);

  // An odd last byte is half a unit and is dropped. Four bytes per unit are
  // room enough for any ANSI code page, double-byte ones included.
  size_t units = size_t(buffer.Size) / 2;
  GrowableArray<WideChar> wide;
  wide.Add(int32_t(units + 1));
  RawToWide(buffer.Items, wide.Items, units);
  wide[units] = 0;
  size_t room = units * 4;
  buffer.Truncate(0);
  buffer.Add(int32_t(room + 1));
  WideToAnsi(wide.Items, reinterpret_cast<char*>(buffer.Items), room);
  buffer[room] = 0;
  size_t size = strlen(reinterpret_cast<const char*>(buffer.Items));
  buffer.Truncate(int32_t(size));
  return size;
}
