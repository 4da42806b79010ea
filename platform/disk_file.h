// DiskFile: the only way the engine reads and writes file contents. It keeps
// the name it was opened under for messages, turns every read, write, seek and
// close failure into the fatal error of the error state (unless ReportErrors is
// cleared), and sits in a process-wide table of open files so that a fatal
// stop can close everything and remove output that was still being written.
//
// Names follow the rules of platform/file_system.h (ANSI with an optional
// wide twin; on POSIX '\' separates like '/'). Positions, offsets and sizes
// are 64-bit on every target.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"
#include "platform/strings.h"

// The system's handle: a HANDLE on Windows, a descriptor on POSIX. All bits
// set (INVALID_HANDLE_VALUE, -1) means none.
using FileHandle = intptr_t;
constexpr FileHandle INVALID_FILE_HANDLE = -1;

enum SeekOrigin : int { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Slots of the open-file table; a file opened while all are taken works but is
// not closed by CloseAll.
constexpr int OPEN_FILE_SLOTS = 256;

class DiskFile {
 public:
  DiskFile();
  // An open file is closed; one that was created and never closed is deleted
  // (unless DeleteAllowed is false), so unfinished output does not stay.
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens an existing file for reading (and writing with update). Other
  // readers are always let in, other writers when shareWrite or ShareWrite is
  // set (Windows only; POSIX has no sharing modes). Clears Created. On failure
  // nothing else changes and nothing is reported.
  bool Open(const char* name, const WideChar* nameW, bool shareWrite = false, bool update = false);
  // Open; a failure shows "Cannot open" but is not fatal and records nothing.
  bool OpenOrReport(const char* name, const WideChar* nameW);
  // Creates the file, or truncates an existing one, for reading and writing.
  // Sets Created, also when it fails. Reports nothing. A symbolic link of
  // that name (on Windows one to a file) is never written through: the link
  // itself is removed and a new file made in its place.
  bool Create(const char* name, const WideChar* nameW);
  // Create; a failure records the create error (9) and shows "Cannot create".
  bool CreateOrReport(const char* name, const WideChar* nameW);
  // Creates a file under a name nothing has yet (temporary files beside an
  // output): a file, folder or link already there makes it fail with *exists
  // set, and is never followed or truncated. Sets Created; reports nothing.
  bool CreateNew(const char* name, const WideChar* nameW, bool* exists);
  // Open for reading, only on a regular file (or a link to one): a pipe, a
  // device or a socket fails with *notRegular set, without waiting for a
  // writer or reading anything. Reports nothing.
  bool OpenRegular(const char* name, const WideChar* nameW, bool* notRegular);

  // True when nothing was open or the close worked. Always counts CloseCount.
  bool Close();
  // Closes (ignoring the result) and removes the file by name when
  // DeleteAllowed.
  bool Delete();

  // Bytes read (0 at the end of the file); -1 on failure when ReportErrors is
  // false, otherwise a failure ends the process. At most 0x7FFFFFFF bytes.
  int32_t Read(void* buffer, size_t size);
  // One system read; on a device or pipe a failed read of more than 20000
  // bytes is tried once more with 20000.
  int32_t ReadRaw(void* buffer, size_t size);
  // One byte, 0 when nothing was read.
  uint8_t ReadByte();
  // Writes the whole buffer. On failure with ReportErrors set the user is
  // asked whether to retry (UiAskRetryWrite); no retry ends the process with
  // the write error. False when the write failed without ReportErrors.
  bool Write(const void* buffer, size_t size);

  // SeekRaw; a failure with ReportErrors set ends the process.
  bool Seek(int64_t offset, int origin);
  // True without effect when the file is not open. A negative offset from the
  // current position or the end is first made absolute.
  bool SeekRaw(int64_t offset, int origin);
  // The position; -1 on failure when ReportErrors is false.
  int64_t Tell();
  // The length; the position is kept.
  int64_t Length();
  // Sets the length to size and goes back to the start, so that an output
  // file of known size is allocated in one piece. Where that allocates
  // nothing (POSIX: it would make a sparse file) only the return to the start
  // is done. A size is reserved only when it leaves the volume a margin of
  // free space (ReservationFits): a claim from an archive must never fill the
  // disk, not even until the data proves it false. True when the length was
  // set.
  bool Reserve(int64_t size);
  // Ends the file at the current position. Without a system call when this
  // object created the file and knows that its end is already there.
  bool Truncate();

  // Applies the set times to the open file in one call; null or unset times
  // (and ones that do not convert) stay as they are. On POSIX the creation
  // time is ignored: the system keeps none that can be set.
  void SetTimes(const DateTime* modified, const DateTime* created, const DateTime* accessed);
  // The same with raw UTC file times (null = unchanged).
  bool SetRawTimes(const uint64_t* created, const uint64_t* accessed, const uint64_t* modified);
  // After Close: sets attributes by the stored name.
  void ApplyAttributes(uint32_t attributes);
  // Open on a character device, a pipe or a socket.
  bool IsDevice();
  bool IsOpen() const { return Handle != INVALID_FILE_HANDLE; }

  // The fatal-stop clean-up: every file in the table stops reporting errors,
  // created ones are deleted, the others closed.
  static void CloseAll();
  // How many files are in the table (for tests and diagnostics).
  static int OpenFileCount();

  FileHandle Handle;
  bool Created;
  bool DeleteAllowed;
  bool ReportErrors;
  bool ShareWrite;
  char Name[NAME_BUFFER_SIZE];
  WideChar NameW[NAME_BUFFER_SIZE];
  uint32_t CloseCount;

 private:
  void SetNames(const char* name, const WideChar* nameW);
  // After an open or create: what the system said about the handle.
  void StartTracking(bool plain, bool created);
  // Makes a just-opened or just-created file (handle, or a failure: false)
  // this object's open file.
  bool TakeHandle(FileHandle handle, bool plain, bool created, const char* name,
                  const WideChar* nameW);
  void StopTracking();

  // On a regular file (see SysOpenFile) the position only moves by this
  // object's reads, writes and seeks, so it is kept here once the system
  // has told it (a create starts at 0): Tell and a seek to where the file
  // already is make no system call. The end is kept only for a file this
  // object created (empty then, grown by its writes). -1: ask the system.
  bool Plain;
  int64_t KnownPosition;
  int64_t KnownEnd;
  void Register();
  void Unregister();
};

// Saves the position on construction and seeks back there when it ends,
// unless the file was closed in between.
// Whether reserving size bytes on a volume with freeBytes free leaves at
// least RESERVE_KEEP_FREE bytes and a tenth of what was free.
constexpr uint64_t RESERVE_KEEP_FREE = uint64_t(64) << 20;
bool ReservationFits(uint64_t size, uint64_t freeBytes);

class FilePositionGuard {
 public:
  explicit FilePositionGuard(DiskFile* file);
  ~FilePositionGuard();
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

 private:
  DiskFile* File;
  int64_t SavedPosition;
  uint32_t SavedCloseCount;
};
