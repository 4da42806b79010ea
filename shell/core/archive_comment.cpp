/*
 * Opens the module's own file as an archive and returns its comment as a NUL-terminated copy that
 * outlives the reader and its buffer.
 */
#include "shell/core/archive_comment.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "common/error_state.h"
#include "crypt/crc32.h"
#include "extract/comment.h"
#include "platform/memory.h"

char* ReadArchiveComment(const char* modulePath, size_t& length) {
  length = 0;
  InitCrcTable();
  ErrorState::Reset();
  ArchiveReader archive;
  if (!archive.OpenChecked(modulePath, nullptr)) return nullptr;
  ByteBuffer buffer;
  if (!FetchComment(archive, buffer)) return nullptr;
  length = size_t(buffer.Size);
  // One byte beyond the comment holds the terminator, so even a comment of zero bytes gets a valid
  // empty string.
  char* copy = static_cast<char*>(Alloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, buffer.Items, length);
  copy[length] = 0;
  return copy;
}
