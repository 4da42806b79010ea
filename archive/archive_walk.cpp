#include "archive/archive_walk.h"

#include <cstring>
#include <new>

#include "archive/volumes.h"
#include "common/services.h"
#include "platform/memory.h"

namespace {

// Encrypted headers are whole AES blocks.
constexpr int64_t CIPHER_BLOCK = 16;

enum VolumeEnd : int {
  ENDS_ARCHIVE,  // the end block, or the file's end in a set without end blocks
  ENDS_VOLUME,   // the end block points on, or an entry goes on in the next volume
  ENDS_CUT_SHORT,
  ENDS_DAMAGED,
};

void AddSaturating(uint64_t& total, uint64_t n) { total = n > UINT64_MAX - total ? UINT64_MAX : total + n; }

// Whether the header at the reader's position is cut by the file's end:
// told before the header is parsed, so that a cut reads as the end of the
// archive it is, not as a damaged header. An encrypted header is only known
// to need its salt and one cipher block; its size is seen once decrypted.
bool HeaderCutShort(ArchiveReader& reader, int64_t length) {
  int64_t at = reader.Tell();
  int64_t left = length - at;
  if (left <= 0) return false;
  if (reader.HeadersEncrypted && at >= int64_t(reader.SfxOffset) + int64_t(MARKER_SIZE + MAIN_HEADER_SIZE))
    return left < int64_t(SALT_SIZE + CIPHER_BLOCK);
  if (left < int64_t(COMMON_HEADER_SIZE)) return true;
  // No header is longer than its 16-bit size: far from the end, none is cut
  // (and the walk spends no read on asking).
  if (left > 0xFFFF) return false;
  uint8_t common[COMMON_HEADER_SIZE];
  int32_t got = reader.Read(common, COMMON_HEADER_SIZE);
  reader.Seek(at, SEEK_FROM_START);
  if (got != int32_t(COMMON_HEADER_SIZE)) return true;
  uint16_t headSize = uint16_t(common[5] | common[6] << 8);
  return headSize > left;
}

// Follows one volume's chain from the reader's position. endExpected tells
// whether the set is one that closes with an end block: an end block was met
// in an earlier volume, or an entry (version 29 or later) or a sub-block was
// written by the generation of packers that always end an archive with one. Then a volume that ends on a block boundary without it, and without
// an entry going on in the next volume, was cut there.
VolumeEnd WalkVolume(ArchiveReader& reader, ArchiveWalk& walk, bool& endExpected) {
  int64_t length = reader.Length();
  bool continues = false;
  bool empty = true;
  for (;;) {
    if (HeaderCutShort(reader, length)) return ENDS_CUT_SHORT;
    size_t size = reader.ReadBlock();
    // A damaged encrypted header closes the archive.
    if (!reader.IsOpen() || reader.BrokenHeader) return ENDS_DAMAGED;
    if (size == 0) {
      // Nothing could be read: the file ends here. Bytes that remain (part
      // of an encrypted header's salt) are a block cut short.
      if (reader.BlockStart < length) return ENDS_CUT_SHORT;
      // A volume holds at least one block after its main header: an end
      // block, or the header of an entry or a part.
      if (empty) return ENDS_CUT_SHORT;
      if (continues) return ENDS_VOLUME;
      return endExpected ? ENDS_CUT_SHORT : ENDS_ARCHIVE;
    }
    // The header and the data it announces must lie within the file.
    if (reader.NextBlockStart > length) return ENDS_CUT_SHORT;
    empty = false;
    switch (reader.LastHeadType) {
      case HEAD_FILE: {
        const EntryHeader& entry = reader.FileHead;
        continues = (entry.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
        if (entry.Version >= VERSION_29) endExpected = true;
        if ((entry.HeadFlags & ENTRY_CONTINUES_PREV) == 0 && !entry.IsDirectory() &&
            !UnknownUnpackedSize(entry))
          AddSaturating(walk.UnpackedTotal, entry.FullUnpackedSize);
        if ((entry.HeadFlags & ENTRY_ENCRYPTED) != 0 && walk.FirstEncrypted[0] == 0)
          CopyTruncated(walk.FirstEncrypted, entry.Name, NAME_BUFFER_SIZE);
        break;
      }
      case HEAD_SUB:
        // Sub-blocks (the comment of a package among them) came with the
        // same generation of packers as the end block.
        endExpected = true;
        break;
      case HEAD_END:
        endExpected = true;
        return (reader.EndHead.HeadFlags & END_NEXT_VOLUME) != 0 ? ENDS_VOLUME : ENDS_ARCHIVE;
      default:
        break;
    }
    reader.CheckCancelInWalk();
    reader.SkipToNext();
  }
}

// Opens the volume after the one named name, nameW (as the extraction's
// switch names it, also the old way; oldNumbering from that volume's main
// header) and identifies it; false when there is none. The names become the
// new volume's.
bool OpenNextVolume(ArchiveReader& next, char* name, WideChar* nameW, bool oldNumbering) {
  char tried[NAME_BUFFER_SIZE];
  WideChar triedW[NAME_BUFFER_SIZE];
  const bool numberings[2] = {oldNumbering, true};
  for (bool old : numberings) {
    CopyTruncated(tried, name, NAME_BUFFER_SIZE);
    AdvanceVolumeName(tried, old);
    CopyTruncatedW(triedW, nameW, NAME_BUFFER_SIZE);
    if (triedW[0] != 0) AdvanceVolumeNameW(triedW, old);
    if (next.Open(tried, triedW[0] != 0 ? triedW : nullptr, false, false)) {
      CopyTruncated(name, tried, NAME_BUFFER_SIZE);
      CopyTruncatedW(nameW, triedW, NAME_BUFFER_SIZE);
      return next.Identify(true);
    }
  }
  return false;
}

WalkResult ResultOf(VolumeEnd end) {
  return end == ENDS_CUT_SHORT ? WALK_CUT_SHORT : end == ENDS_DAMAGED ? WALK_DAMAGED : WALK_COMPLETE;
}

}  // namespace

WalkResult WalkArchive(ArchiveReader& archive, ArchiveWalk& walk) {
  bool endExpected = false;
  VolumeEnd end;
  {
    // The first volume is walked by the run's own reader, which is then put
    // back: the records it fills are read again by the extraction.
    FilePositionGuard guard(&archive);
    int64_t savedStart = archive.BlockStart;
    int64_t savedNext = archive.NextBlockStart;
    end = WalkVolume(archive, walk, endExpected);
    archive.BlockStart = savedStart;
    archive.NextBlockStart = savedNext;
  }
  if (end != ENDS_VOLUME) return ResultOf(end);

  // Each further volume in one reader of the walk's own, the previous one
  // closed before the next is opened.
  ArchiveReader* next = new (std::nothrow) ArchiveReader(archive.Options);
  if (next == nullptr) FailOutOfMemory();
  char name[NAME_BUFFER_SIZE];
  WideChar nameW[NAME_BUFFER_SIZE];
  CopyTruncated(name, archive.Name, NAME_BUFFER_SIZE);
  CopyTruncatedW(nameW, archive.NameW, NAME_BUFFER_SIZE);
  bool oldNumbering = (archive.MainHead.HeadFlags & MAIN_NEW_NAMING) == 0;
  // A volume that is missing or not an archive ends the walk: the
  // extraction's own switch then tells.
  while (end == ENDS_VOLUME && OpenNextVolume(*next, name, nameW, oldNumbering)) {
    oldNumbering = (next->MainHead.HeadFlags & MAIN_NEW_NAMING) == 0;
    end = WalkVolume(*next, walk, endExpected);
    next->Close();
  }
  delete next;
  return ResultOf(end);
}
