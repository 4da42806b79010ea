// The archive comment: the text of the "CMT" sub-block that comes before the
// first file entry, unpacked into memory and handed on as narrow (ANSI) text.
//
// The comment's data is packed like a file's (stored or method 29, possibly
// encrypted with the header password) and unpacked by ExtractSubData with a
// decoder of its own, so reading it never disturbs an extraction's stream.
#pragma once
#include <cstddef>

#include "archive/archive_reader.h"
#include "platform/memory.h"

// Sub-block name of the comment.
inline constexpr char COMMENT_SUB_NAME[] = "CMT";

// True when the archive has a comment in a "CMT" sub-block and it unpacked
// into at least one byte of text; buffer then holds the text without a
// terminator. The file position and the block positions (BlockStart,
// NextBlockStart) are those of before; the sub-block record is not.
//
// An old-style comment inside the main header (MAIN_COMMENT) is never
// unpacked: such an archive has no comment here.
bool FetchComment(ArchiveReader& archive, ByteBuffer& buffer);

// Opens the file at path as an archive (failures are reported by the archive
// layer; the error state starts afresh) and returns a copy of its comment
// from Alloc with a terminating NUL (the caller Frees it), or null. length
// is the comment's length in bytes (0 without a comment; still set when the
// copy could not be allocated). archiveStart, when given, gets where the
// archive starts in the file (the size of what stands before it).
char* ReadArchiveComment(const char* path, size_t& length, uint32_t* archiveStart = nullptr);

// Unpacks the current sub-block record as comment text into buffer: narrow
// text as it is, UTF-16 text (COMMENT_UTF16) converted to the ANSI code page.
// Returns the text's length, 0 on failure (buffer is then empty).
size_t ReadCommentData(ArchiveReader& archive, ByteBuffer& buffer);
