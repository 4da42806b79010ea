// DiskFile's system calls on Windows: CreateFile, ReadFile, WriteFile,
// SetFilePointer with its high half (SetFilePointerEx is missing before the
// NT family), SetEndOfFile, SetFileTime, GetFileType.
#include <windows.h>

#include "platform/file_backend.h"
#include "platform/win32/win32_names.h"

namespace {

// A DWORD count limits one WriteFile; large buffers go out in pieces.
constexpr size_t MAX_WRITE = size_t(1) << 30;

HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

FileHandle Opened(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? INVALID_FILE_HANDLE
                                        : reinterpret_cast<FileHandle>(handle);
}

FileHandle OpenOrCreate(const char* name, const WideChar* nameW, DWORD access, DWORD share,
                        DWORD disposition, DWORD flags) {
  SystemName system(name, nameW);
  if (system.Wide != nullptr)
    return Opened(CreateFileW(system.Wide, access, share, nullptr, disposition, flags, nullptr));
  return Opened(CreateFileA(system.Ansi, access, share, nullptr, disposition, flags, nullptr));
}

}  // namespace

FileHandle SysOpenFile(const char* name, const WideChar* nameW, bool update, bool shareWrite,
                       bool* plain) {
  *plain = false;
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  return OpenOrCreate(name, nameW, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

FileHandle SysCreateFile(const char* name, const WideChar* nameW, bool* plain) {
  *plain = false;
  // CREATE_ALWAYS would truncate what a link of that name points to: the
  // link itself goes, and the new file takes its place. A folder link is
  // left for CreateFile to refuse.
  bool folder = false;
  if (NameIsLink(name, nameW, &folder) && !folder) {
    SystemName system(name, nameW);
    if (!(system.Wide != nullptr ? DeleteFileW(system.Wide) : DeleteFileA(system.Ansi)))
      return INVALID_FILE_HANDLE;
    return OpenOrCreate(name, nameW, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                        0);
  }
  return OpenOrCreate(name, nameW, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0);
}

FileHandle SysCreateNewFile(const char* name, const WideChar* nameW, bool* plain, bool* exists) {
  *plain = false;
  // CREATE_NEW fails on any name that is there, a link or junction included,
  // and never opens what a link points to.
  FileHandle handle =
      OpenOrCreate(name, nameW, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
  if (handle != INVALID_FILE_HANDLE) return handle;
  DWORD error = GetLastError();
  // A folder of that name answers "access denied".
  *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
            (error == ERROR_ACCESS_DENIED && ReadAttributes(name, nameW) != INVALID_ATTRIBUTES);
  SetLastError(error);
  return handle;
}

FileHandle SysOpenRegularFile(const char* name, const WideChar* nameW, bool* plain,
                              bool* notRegular) {
  *plain = false;
  *notRegular = false;
  FileHandle handle = OpenOrCreate(name, nameW, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_FILE_HANDLE) return handle;
  // A device or a named pipe answers to a name too ("CON", "\\.\pipe\x").
  if (GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) {
    *notRegular = true;
    CloseHandle(AsHandle(handle));
    SetLastError(ERROR_INVALID_FUNCTION);
    return INVALID_FILE_HANDLE;
  }
  return handle;
}

// SetEndOfFile ahead of the writes allocates the whole file at once.
bool SysReserveAllocates() { return true; }

bool SysCloseFile(FileHandle handle) { return CloseHandle(AsHandle(handle)) != 0; }

int32_t SysReadFile(FileHandle handle, void* buffer, int32_t size) {
  DWORD count = 0;
  if (!ReadFile(AsHandle(handle), buffer, DWORD(size), &count, nullptr)) return -1;
  return int32_t(count);
}

bool SysWriteFile(FileHandle handle, const void* buffer, size_t size, size_t* written) {
  const char* p = static_cast<const char*>(buffer);
  *written = 0;
  while (*written < size) {
    size_t chunk = size - *written < MAX_WRITE ? size - *written : MAX_WRITE;
    DWORD count = 0;
    BOOL ok = WriteFile(AsHandle(handle), p + *written, DWORD(chunk), &count, nullptr);
    *written += count;
    if (!ok) return false;
    if (count == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
  }
  return true;
}

bool SysSeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position) {
  static const DWORD METHOD[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (origin < 0 || origin > 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONG high = LONG(offset >> 32);
  // A position whose low half is all ones is a success that looks like the
  // failure value: only a fresh error code tells them apart.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(AsHandle(handle), LONG(uint32_t(offset)), &high, METHOD[origin]);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = int64_t(uint64_t(uint32_t(high)) << 32 | low);
  return true;
}

bool SysTruncateFile(FileHandle handle) { return SetEndOfFile(AsHandle(handle)) != 0; }

bool SysSetFileTimes(FileHandle handle, const uint64_t* created, const uint64_t* accessed,
                     const uint64_t* modified) {
  FILETIME times[3] = {};
  if (created != nullptr) times[0] = FileTimeOf(*created);
  if (accessed != nullptr) times[1] = FileTimeOf(*accessed);
  if (modified != nullptr) times[2] = FileTimeOf(*modified);
  return SetFileTime(AsHandle(handle), created != nullptr ? &times[0] : nullptr,
                     accessed != nullptr ? &times[1] : nullptr,
                     modified != nullptr ? &times[2] : nullptr) != 0;
}

bool SysIsDevice(FileHandle handle) {
  DWORD type = GetFileType(AsHandle(handle));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

uint32_t SysLastError() { return GetLastError(); }
void SysSetLastError(uint32_t code) { SetLastError(code); }
