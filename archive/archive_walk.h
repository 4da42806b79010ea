// The header walk that runs before anything is extracted: from the first
// block after the main header it follows the chain of headers, seeking over
// each entry's data, to the end block (or to the end of the last volume),
// so that an archive cut short is found before a single file is written. It
// decodes nothing; it also adds up what the entries will take on disk.
#pragma once
#include <cstdint>

#include "archive/archive_reader.h"

enum WalkResult : int {
  WALK_COMPLETE,   // the chain reaches its end (or a next volume that is not there)
  WALK_CUT_SHORT,  // a block runs past the file's end, or an expected end block is missing
  WALK_DAMAGED,    // a header failed its check (already reported by ReadBlock)
};

struct ArchiveWalk {
  // The declared unpacked sizes of the file entries, each counted once
  // (parts continued from a previous volume are not); sizes marked unknown
  // are left out. Saturates instead of wrapping.
  uint64_t UnpackedTotal = 0;
  // The first encrypted file entry's name as stored (empty: none).
  char FirstEncrypted[NAME_BUFFER_SIZE] = {};
};

// Walks archive, an identified reader positioned at the first block after
// its main header; the reader's position is put back afterwards. Later
// volumes are opened by their names without a question: one that cannot be
// found ends the walk as complete, and the extraction itself then asks for
// it. With encrypted headers the password must already be in the reader's
// options (identification asks for it).
WalkResult WalkArchive(ArchiveReader& archive, ArchiveWalk& walk);

// An entry whose header says its size is unknown.
inline bool UnknownUnpackedSize(const EntryHeader& entry) {
  return (entry.HeadFlags & ENTRY_LARGE) == 0 && entry.UnpackedSizeHigh == UNKNOWN_SIZE_HIGH;
}
