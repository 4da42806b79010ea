#include "platform/disk_file.h"

#include <cstring>

#include "common/error_state.h"
#include "common/services.h"
#include "platform/charset.h"
#include "platform/file_backend.h"
#include "platform/file_system.h"

namespace {

// Zero-initialised: no constructor runs at start-up.
DiskFile* OpenFiles[OPEN_FILE_SLOTS];
// Raised while CloseAll runs: a failed close then leaves its slot taken.
int ClosingAll;

constexpr int32_t MAX_READ = 0x7FFFFFFF;
// A device or pipe may refuse large reads that smaller ones get through.
constexpr int32_t DEVICE_READ_SIZE = 20000;

// The file time of a present time into storage, or null when absent or not
// representable.
const uint64_t* PresentTime(const DateTime* time, uint64_t* storage) {
  if (time == nullptr || !time->IsSet()) return nullptr;
  return time->ToFileTime(storage) ? storage : nullptr;
}

}  // namespace

DiskFile::DiskFile()
    : Handle(INVALID_FILE_HANDLE),
      Created(false),
      DeleteAllowed(true),
      ReportErrors(true),
      ShareWrite(false),
      CloseCount(0),
      Plain(false),
      KnownPosition(-1),
      KnownEnd(-1) {
  Name[0] = 0;
  NameW[0] = 0;
}

DiskFile::~DiskFile() {
  if (IsOpen()) {
    if (Created)
      Delete();
    else
      Close();
  }
  // A close that failed inside CloseAll leaves the slot taken; the table must
  // not point at a destroyed object.
  Unregister();
}

void DiskFile::SetNames(const char* name, const WideChar* nameW) {
  // Reopening under the stored name passes these very buffers.
  if (nameW != NameW) {
    if (nameW != nullptr)
      CopyTruncatedW(NameW, nameW, NAME_BUFFER_SIZE);
    else
      NameW[0] = 0;
  }
  if (name == Name) return;
  if (name != nullptr)
    CopyTruncated(Name, name, NAME_BUFFER_SIZE);
  else if (nameW != nullptr)
    WideToAnsi(NameW, Name, NAME_BUFFER_SIZE);
  else
    Name[0] = 0;
}

void DiskFile::Register() {
  // Connected here rather than at start-up: the clean-up matters only once a
  // file has been open.
  ErrorState::CloseAllHook = &DiskFile::CloseAll;
  int empty = -1;
  for (int i = 0; i < OPEN_FILE_SLOTS; i++) {
    if (OpenFiles[i] == this) return;
    if (OpenFiles[i] == nullptr && empty < 0) empty = i;
  }
  if (empty >= 0) OpenFiles[empty] = this;
}

void DiskFile::Unregister() {
  for (int i = 0; i < OPEN_FILE_SLOTS; i++)
    if (OpenFiles[i] == this) OpenFiles[i] = nullptr;
}

void DiskFile::StartTracking(bool plain, bool created) {
  Plain = plain;
  // A new file is empty and its position at the start; an opened one's
  // position is learned from the first seek or tell.
  KnownPosition = plain && created ? 0 : -1;
  KnownEnd = plain && created ? 0 : -1;
}

void DiskFile::StopTracking() {
  Plain = false;
  KnownPosition = -1;
  KnownEnd = -1;
}

int DiskFile::OpenFileCount() {
  int count = 0;
  for (int i = 0; i < OPEN_FILE_SLOTS; i++)
    if (OpenFiles[i] != nullptr) count++;
  return count;
}

bool DiskFile::Open(const char* name, const WideChar* nameW, bool shareWrite, bool update) {
  Created = false;
  bool plain;
  FileHandle handle = SysOpenFile(name, nameW, update, shareWrite || ShareWrite, &plain);
  return TakeHandle(handle, plain, false, name, nameW);
}

bool DiskFile::OpenOrReport(const char* name, const WideChar* nameW) {
  if (Open(name, nameW, false, false)) return true;
  char ansi[NAME_BUFFER_SIZE];
  if (name == nullptr) {
    ansi[0] = 0;
    if (nameW != nullptr) WideToAnsi(nameW, ansi, sizeof(ansi));
    name = ansi;
  }
  ErrorState::ReportOpenFailure(name);
  return false;
}

bool DiskFile::Create(const char* name, const WideChar* nameW) {
  Created = true;
  bool plain = false;
  FileHandle handle = SysCreateFile(name, nameW, &plain);
  return TakeHandle(handle, plain, true, name, nameW);
}

bool DiskFile::CreateNew(const char* name, const WideChar* nameW, bool* exists) {
  Created = true;
  bool plain = false;
  *exists = false;
  FileHandle handle = SysCreateNewFile(name, nameW, &plain, exists);
  return TakeHandle(handle, plain, true, name, nameW);
}

bool DiskFile::TakeHandle(FileHandle handle, bool plain, bool created, const char* name,
                          const WideChar* nameW) {
  if (handle == INVALID_FILE_HANDLE) return false;
  // Opening again without a close would lose the old handle; the new file's
  // Created mark is kept through the close of the old one.
  if (IsOpen()) Close();
  Created = created;
  Handle = handle;
  StartTracking(plain, created);
  SetNames(name, nameW);
  Register();
  return true;
}

bool DiskFile::OpenRegular(const char* name, const WideChar* nameW, bool* notRegular) {
  Created = false;
  bool plain;
  *notRegular = false;
  FileHandle handle = SysOpenRegularFile(name, nameW, &plain, notRegular);
  return TakeHandle(handle, plain, false, name, nameW);
}

bool DiskFile::CreateOrReport(const char* name, const WideChar* nameW) {
  if (Create(name, nameW)) return true;
  char ansi[NAME_BUFFER_SIZE];
  if (name == nullptr) {
    ansi[0] = 0;
    if (nameW != nullptr) WideToAnsi(nameW, ansi, sizeof(ansi));
    name = ansi;
  }
  ErrorState::Record(EXIT_CREATE);
  ErrorState::ReportCreateFailure(name);
  return false;
}

bool DiskFile::Close() {
  bool closed = true;
  if (IsOpen()) {
    closed = SysCloseFile(Handle);
    Handle = INVALID_FILE_HANDLE;
    StopTracking();
    if (ClosingAll == 0 || closed) Unregister();
    if (!closed && ReportErrors) {
      CloseCount++;
      // A failed close may have lost data still on its way to the disk: an
      // output file is incomplete and must not stay behind looking finished.
      if (Created && DeleteAllowed) RemoveFile(Name, NameW);
      ErrorState::ReportCloseFailure();
    }
  }
  CloseCount++;
  return closed;
}

bool DiskFile::Delete() {
  if (IsOpen()) Close();
  if (!DeleteAllowed) return false;
  return RemoveFile(Name, NameW);
}

int32_t DiskFile::Read(void* buffer, size_t size) {
  int32_t count = ReadRaw(buffer, size);
  if (count == -1 && ReportErrors) ErrorState::ReportReadFailure(Name);
  return count;
}

int32_t DiskFile::ReadRaw(void* buffer, size_t size) {
  int32_t wanted = size > size_t(MAX_READ) ? MAX_READ : int32_t(size);
  int32_t count = SysReadFile(Handle, buffer, wanted);
  if (count < 0) {
    KnownPosition = -1;
    if (wanted > DEVICE_READ_SIZE && IsDevice()) return ReadRaw(buffer, size_t(DEVICE_READ_SIZE));
  } else if (KnownPosition >= 0) {
    KnownPosition += count;
  }
  return count;
}

uint8_t DiskFile::ReadByte() {
  uint8_t byte = 0;
  return Read(&byte, 1) == 1 ? byte : 0;
}

bool DiskFile::Write(const void* buffer, size_t size) {
  if (size == 0) return true;
  for (;;) {
    size_t written = 0;
    if (SysWriteFile(Handle, buffer, size, &written)) {
      if (KnownPosition >= 0) {
        KnownPosition += int64_t(size);
        if (KnownEnd >= 0 && KnownPosition > KnownEnd) KnownEnd = KnownPosition;
      }
      return true;
    }
    // Part of the buffer may have gone out.
    KnownPosition = -1;
    KnownEnd = -1;
    if (!ReportErrors) return false;
    // The question must not disturb the reason of the failure for whoever
    // looks at it after a retry.
    uint32_t error = SysLastError();
    bool retry = UiAskRetryWrite(Name);
    SysSetLastError(error);
    if (!retry) ErrorState::ReportWriteFailure(Name);
    // Undo a partial write so that the whole buffer goes out again in place.
    if (written > 0 && written < size) Seek(Tell() - int64_t(written), SEEK_FROM_START);
  }
}

bool DiskFile::Seek(int64_t offset, int origin) {
  bool moved = SeekRaw(offset, origin);
  if (!moved && ReportErrors) ErrorState::ReportSeekFailure(Name);
  return moved;
}

bool DiskFile::SeekRaw(int64_t offset, int origin) {
  if (!IsOpen()) return true;
  if (offset < 0 && origin == SEEK_FROM_CURRENT) {
    offset += Tell();
    origin = SEEK_FROM_START;
  } else if (offset < 0 && origin == SEEK_FROM_END) {
    offset += Length();
    origin = SEEK_FROM_START;
  }
  // The archive reader seeks to the next block, and the extraction to an
  // entry's data, mostly where the reads before have left the file.
  if (KnownPosition >= 0 && ((origin == SEEK_FROM_START && offset == KnownPosition) ||
                             (origin == SEEK_FROM_CURRENT && offset == 0)))
    return true;
  int64_t position;
  if (!SysSeekFile(Handle, offset, origin, &position)) {
    KnownPosition = -1;
    return false;
  }
  if (Plain) KnownPosition = position;
  return true;
}

int64_t DiskFile::Tell() {
  if (KnownPosition >= 0) return KnownPosition;
  int64_t position;
  if (SysSeekFile(Handle, 0, SEEK_FROM_CURRENT, &position)) {
    if (Plain) KnownPosition = position;
    return position;
  }
  if (ReportErrors) ErrorState::ReportSeekFailure(Name);
  return -1;
}

int64_t DiskFile::Length() {
  FilePositionGuard guard(this);
  Seek(0, SEEK_FROM_END);
  return Tell();
}

bool ReservationFits(uint64_t size, uint64_t freeBytes) {
  uint64_t keep = freeBytes / 10 > RESERVE_KEEP_FREE ? freeBytes / 10 : RESERVE_KEEP_FREE;
  return freeBytes >= keep && size <= freeBytes - keep;
}

bool DiskFile::Reserve(int64_t size) {
  // A volume that does not tell its free space gets no reservation.
  uint64_t freeBytes = 0;
  if (!SysReserveAllocates() || size < 0 || !FreeDiskSpace(Name, NameW, &freeBytes) ||
      !ReservationFits(uint64_t(size), freeBytes)) {
    // As below, a file that does not seek is left alone.
    SeekRaw(0, SEEK_FROM_START);
    return false;
  }
  bool done = false;
  if (SeekRaw(size, SEEK_FROM_START)) {
    done = Truncate();
    Seek(0, SEEK_FROM_START);
  }
  return done;
}

bool DiskFile::Truncate() {
  if (KnownPosition >= 0 && KnownEnd == KnownPosition) return true;
  bool done = SysTruncateFile(Handle);
  // Only a created file's end is kept (see KnownEnd).
  if (KnownEnd >= 0) KnownEnd = done ? KnownPosition : -1;
  return done;
}

void DiskFile::SetTimes(const DateTime* modified, const DateTime* created,
                        const DateTime* accessed) {
  uint64_t storage[3];
  const uint64_t* c = PresentTime(created, &storage[0]);
  const uint64_t* a = PresentTime(accessed, &storage[1]);
  const uint64_t* m = PresentTime(modified, &storage[2]);
  if (c != nullptr || a != nullptr || m != nullptr) SysSetFileTimes(Handle, c, a, m);
}

bool DiskFile::SetRawTimes(const uint64_t* created, const uint64_t* accessed,
                           const uint64_t* modified) {
  return SysSetFileTimes(Handle, created, accessed, modified);
}

void DiskFile::ApplyAttributes(uint32_t attributes) { WriteAttributes(Name, NameW, attributes); }

// A regular file (Plain) is known to be none without asking again.
bool DiskFile::IsDevice() { return IsOpen() && !Plain && SysIsDevice(Handle); }

void DiskFile::CloseAll() {
  ClosingAll++;
  for (int i = 0; i < OPEN_FILE_SLOTS; i++) {
    DiskFile* file = OpenFiles[i];
    if (file == nullptr) continue;
    // A failure from here on must not start a second fatal end.
    file->ReportErrors = false;
    bool done = file->Created ? file->Delete() : file->Close();
    if (done) OpenFiles[i] = nullptr;
  }
  ClosingAll--;
}

FilePositionGuard::FilePositionGuard(DiskFile* file)
    : File(file), SavedPosition(file->Tell()), SavedCloseCount(file->CloseCount) {}

FilePositionGuard::~FilePositionGuard() {
  if (File->CloseCount == SavedCloseCount) File->Seek(SavedPosition, SEEK_FROM_START);
}
