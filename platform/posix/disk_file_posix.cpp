// DiskFile's system calls on POSIX: descriptors with 64-bit offsets (also in
// 32-bit builds). There are no sharing modes; the creation time cannot be set.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_backend.h"
#include "platform/posix/native_name_posix.h"

namespace {

// Larger writes are split: a single write() moves at most about 2 GiB.
constexpr size_t MAX_WRITE = size_t(1) << 30;

struct timespec TimespecOrOmit(const uint64_t* ticks) {
  struct timespec ts;
  if (ticks == nullptr) {
    ts.tv_sec = 0;
    ts.tv_nsec = UTIME_OMIT;
  } else {
    ts.tv_sec = time_t(int64_t(*ticks / TICKS_PER_SECOND) - SECONDS_1601_TO_1970);
    ts.tv_nsec = long(*ticks % TICKS_PER_SECOND) * 100;
  }
  return ts;
}

}  // namespace

FileHandle SysOpenFile(const char* name, const WideChar* nameW, bool update, bool shareWrite,
                       bool* plain) {
  *plain = false;
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native))) return INVALID_FILE_HANDLE;
  int fd;
  do {
    fd = open(native, (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return INVALID_FILE_HANDLE;
  // A folder opens for reading here but not on Windows, and every read of it
  // would fail later.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return INVALID_FILE_HANDLE;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *plain = S_ISREG(st.st_mode);
  return FileHandle(fd);
}

FileHandle SysCreateFile(const char* name, const WideChar* nameW, bool* plain) {
  *plain = false;
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native))) return INVALID_FILE_HANDLE;
  // O_NOFOLLOW: a symbolic link standing at the name would have the data
  // written wherever it points. The link itself is replaced instead (O_EXCL:
  // a link put back meanwhile makes the create fail, not followed).
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int fd;
  do {
    fd = open(native, flags | O_TRUNC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP) {
    struct stat st;
    if (lstat(native, &st) != 0 || !S_ISLNK(st.st_mode) || unlink(native) != 0)
      return INVALID_FILE_HANDLE;
    do {
      fd = open(native, flags | O_EXCL, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return INVALID_FILE_HANDLE;
  // O_TRUNC may also have opened a device or a pipe of that name.
  struct stat st;
  *plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return FileHandle(fd);
}

FileHandle SysCreateNewFile(const char* name, const WideChar* nameW, bool* plain, bool* exists) {
  *plain = false;
  *exists = false;
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native))) return INVALID_FILE_HANDLE;
  int fd;
  // O_EXCL fails on any name that is there, a dangling link included;
  // O_NOFOLLOW keeps that so where O_EXCL alone is not enough (old NFS).
  do {
    fd = open(native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *exists = errno == EEXIST || errno == ELOOP;
    return INVALID_FILE_HANDLE;
  }
  *plain = true;
  return FileHandle(fd);
}

FileHandle SysOpenRegularFile(const char* name, const WideChar* nameW, bool* plain,
                              bool* notRegular) {
  *plain = false;
  *notRegular = false;
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native))) return INVALID_FILE_HANDLE;
  int fd;
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  do {
    fd = open(native, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return INVALID_FILE_HANDLE;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *notRegular = true;
    close(fd);
    errno = EINVAL;
    return INVALID_FILE_HANDLE;
  }
  // Reads of a regular file never wait anyway; the flag goes for tidiness.
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *plain = true;
  return FileHandle(fd);
}

// ftruncate() beyond the end makes a hole that costs the same system calls
// and allocates nothing.
bool SysReserveAllocates() { return false; }

bool SysCloseFile(FileHandle handle) {
  // On Linux the descriptor is gone even when close() is interrupted.
  return close(int(handle)) == 0 || errno == EINTR;
}

int32_t SysReadFile(FileHandle handle, void* buffer, int32_t size) {
  for (;;) {
    ssize_t count = read(int(handle), buffer, size_t(size));
    if (count >= 0) return int32_t(count);
    if (errno != EINTR) return -1;
  }
}

bool SysWriteFile(FileHandle handle, const void* buffer, size_t size, size_t* written) {
  const char* p = static_cast<const char*>(buffer);
  *written = 0;
  while (*written < size) {
    size_t chunk = size - *written < MAX_WRITE ? size - *written : MAX_WRITE;
    ssize_t count = write(int(handle), p + *written, chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) {
      errno = ENOSPC;
      return false;
    }
    *written += size_t(count);
  }
  return true;
}

bool SysSeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position) {
  static const int WHENCE[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return false;
  }
  off_t moved = lseek(int(handle), off_t(offset), WHENCE[origin]);
  if (moved == off_t(-1)) return false;
  *position = int64_t(moved);
  return true;
}

bool SysTruncateFile(FileHandle handle) {
  off_t position = lseek(int(handle), 0, SEEK_CUR);
  return position != off_t(-1) && ftruncate(int(handle), position) == 0;
}

bool SysSetFileTimes(FileHandle handle, const uint64_t* created, const uint64_t* accessed,
                     const uint64_t* modified) {
  if (accessed == nullptr && modified == nullptr) return true;
  struct timespec times[2] = {TimespecOrOmit(accessed), TimespecOrOmit(modified)};
  return futimens(int(handle), times) == 0;
}

bool SysIsDevice(FileHandle handle) {
  struct stat st;
  if (fstat(int(handle), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

uint32_t SysLastError() { return uint32_t(errno); }
void SysSetLastError(uint32_t code) { errno = int(code); }
