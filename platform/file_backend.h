// What the file layer asks of the operating system: one small set of calls
// that the POSIX and the Win32 backends implement. Only platform/ includes it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/disk_file.h"
#include "platform/file_system.h"

// Opens an existing file (never a folder) for reading, and writing when
// update is set; shareWrite lets other processes write it where the system
// knows sharing. INVALID_FILE_HANDLE on failure.
//
// *plain (open and create) tells DiskFile that it may keep the handle's
// position itself instead of asking the system after every read and write:
// true only for a regular file, whose position moves by exactly what this
// handle reads, writes and seeks (a device such as /dev/zero may keep its
// position at 0 while it is read). The Win32 backend always says false, so
// there every position comes from the system.
FileHandle SysOpenFile(const char* name, const WideChar* nameW, bool update, bool shareWrite,
                       bool* plain);
// Creates or truncates a file for reading and writing.
FileHandle SysCreateFile(const char* name, const WideChar* nameW, bool* plain);
// Creates a file that must not exist yet, for reading and writing. Anything
// already under the name (a file, a folder, a symbolic link even to nowhere)
// makes it fail with *exists set; nothing is followed or truncated.
FileHandle SysCreateNewFile(const char* name, const WideChar* nameW, bool* plain, bool* exists);
// Opens an existing file for reading only when it is a regular file (a
// symbolic link to one is followed). A pipe is opened without waiting for a
// writer, and whatever was opened is checked on the handle itself, so a name
// swapped after a scan cannot make it block or read a device; *notRegular
// tells that case from a name that does not open.
FileHandle SysOpenRegularFile(const char* name, const WideChar* nameW, bool* plain,
                              bool* notRegular);
// Whether setting the length of a new file before writing it allocates the
// file in one piece (Windows). Where it would only make a sparse file that
// the writes fill anyway (POSIX), DiskFile::Reserve leaves the length alone.
bool SysReserveAllocates();
bool SysCloseFile(FileHandle handle);
// One read of at most size bytes: the count (0 at the end), -1 on failure.
int32_t SysReadFile(FileHandle handle, void* buffer, int32_t size);
// Writes the whole buffer; *written is what went out before a failure.
bool SysWriteFile(FileHandle handle, const void* buffer, size_t size, size_t* written);
// Moves to offset from origin (0 start, 1 current, 2 end); the new position
// goes to *position. False on a real failure, with the position unchanged.
bool SysSeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position);
// Sets the end of the file at the current position.
bool SysTruncateFile(FileHandle handle);
// Each non-null time is a UTC file time; the others stay as they are.
bool SysSetFileTimes(FileHandle handle, const uint64_t* created, const uint64_t* accessed,
                     const uint64_t* modified);
// A character device, a pipe or a socket: something that is not a plain file.
bool SysIsDevice(FileHandle handle);

// The calling thread's last system error, kept around a question to the user.
uint32_t SysLastError();
void SysSetLastError(uint32_t code);

// Calendar conversions through the host's time zone. Local fields to UTC
// ticks: fields are in range (checked by the caller), Remainder is added.
bool SysLocalToFileTime(const DateTime& time, uint64_t* fileTime);
// UTC ticks to local fields, WeekDay and Remainder (not YearDay).
bool SysFileTimeToLocal(uint64_t fileTime, DateTime* time);
