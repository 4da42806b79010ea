// The archive reader: a DiskFile that knows where the archive starts in it,
// reads and checks one block at a time, walks and searches the block chain,
// and switches to the next volume of a multi-volume set.
//
// The file position is always at a block start or inside the data of the
// current entry. ReadBlock leaves it after the header bytes it read; callers
// move on with SkipToNext.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/headers.h"
#include "common/password.h"
#include "crypt/decryptor.h"
#include "platform/disk_file.h"

// The marker is looked for in the first 7 bytes and then in one buffer of
// this size, whose last 16 bytes stay unused: a marker must lie wholly within
// the first 7 + 0x80000 - 16 bytes of the file.
constexpr size_t MARKER_SEARCH_BUFFER = 0x80000;
constexpr size_t MARKER_SEARCH_GUARD = 16;
constexpr int64_t MARKER_SEARCH_LIMIT = int64_t(MARKER_SIZE + MARKER_SEARCH_BUFFER - MARKER_SEARCH_GUARD);

// What the reader takes from the run's options: the password for encrypted
// headers (asked when first needed and kept here) and the sharing mode.
// The extraction options extend it.
struct ReaderOptions {
  PasswordText Password;
  bool ShareWrite = false;
  ReaderOptions() = default;
  ReaderOptions(const ReaderOptions&) = delete;
  ReaderOptions& operator=(const ReaderOptions&) = delete;
};

// The per-volume part of a packed-data channel: a volume switch checks the
// packed CRC of the part just read and starts these afresh for the next part.
struct VolumeChannel {
  uint64_t PackedLeft = 0;
  bool ContinuesNext = false;
  uint64_t VolumeSize = 0;
  uint64_t VolumeRead = 0;
  uint32_t PackedCrc = 0xFFFFFFFF;
};

class ArchiveReader : public DiskFile {
 public:
  // Without options the reader uses default ones of its own.
  explicit ArchiveReader(ReaderOptions* options = nullptr);
  // Out of line: the class's tables belong to the engine library, which is
  // built without run-time type information.
  ~ArchiveReader() override;

  // Reads and checks the block at the current position and fills the record
  // of its type. Returns the header bytes read, or 0 at the end of the
  // archive or on a damaged header (reported as the failure table says).
  size_t ReadBlock();

  // The file must be open at position 0. Finds the marker, reads and checks
  // the main header, sets the flag fields and looks for a comment; leaves the
  // file at the first block after the main header. Fails silently when there
  // is no marker; a damaged main header fails only without allowBroken.
  bool Identify(bool allowBroken);
  // Identify, or "not an archive" and the end of the process (exit code 2).
  void CheckOrExit(bool allowBroken);
  // Opens (reporting "Cannot open"), then Identify(false); a file that is not
  // an archive is reported and closed.
  bool OpenChecked(const char* name, const WideChar* nameW);

  void SkipToNext();
  // The size of the first block of that type from here, or 0 (also at the
  // end block unless that is what is looked for).
  size_t FindBlock(uint8_t type);
  // The size of the first sub-block named exactly name, or 0.
  size_t FindSubBlock(const char* name);
  // Every walk over the blocks calls this after each block it read and goes
  // on with: lets the user cancel (CheckCancel, which may end the process)
  // every 128 blocks, and after every block when the headers are encrypted,
  // so that a hostile archive of many small headers, each costing a key
  // derivation, can be stopped.
  void CheckCancelInWalk();

  // Closes this volume, opens the next (asking the user when it is not
  // there) and positions at the header that continues the current entry, or
  // at the first block when the end block sent us here. A next volume that
  // is not an archive ends the process. False when the user gave up: then the
  // previous volume is open again at the old position.
  bool NextVolume(VolumeChannel* channel);

  // Entries from hosts without DOS attributes get plain file or directory
  // attributes.
  void FixAttributes();

  ReaderOptions* Options;

  int64_t BlockStart = 0;
  int64_t NextBlockStart = 0;
  uint16_t ComputedHeadCrc = 0;
  uint8_t LastHeadType = 0;
  bool BrokenHeader = false;
  uint8_t HeaderSalt[SALT_SIZE] = {};
  Decryptor HeaderDecryptor;

  ArchiveHeader MainHead;
  EntryHeader FileHead;
  EntryHeader SubHead;
  EndHeader EndHead;

  uint32_t SfxOffset = 0;
  bool Solid = false;
  bool HasComment = false;
  bool HeadersEncrypted = false;

 private:
  bool FindMarker();
  void ReadEntry(class HeaderBuffer& buffer, const CommonHeader& common);
  bool PaddedEndExcused();
  void ScanForComment();

  ReaderOptions OwnOptions;
  unsigned WalkBlocks = 0;
};
