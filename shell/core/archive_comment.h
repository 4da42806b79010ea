// The script's source: the comment of the archive attached to the module.
#pragma once
#include <cstddef>

// Opens the module's file as an archive (failures are reported by the
// archive layer) and returns a copy of its comment from Alloc with a
// terminating NUL (the caller Frees it), or null. length is the comment's
// length in bytes (0 without a comment; still set when the copy could not
// be allocated, and every pass then does nothing).
char* ReadArchiveComment(const char* modulePath, size_t& length);
