// Creating an entry's output when something of that name may exist already:
// a name that is only the 8.3 alias of another file is freed first, then the
// user decides (replace, skip, rename, cancel) through the replace question.
#pragma once
#include <cstdint>

#include "platform/disk_file.h"
#include "platform/strings.h"

// With file: creates it under name (a NAME_BUFFER_SIZE buffer) and returns
// whether it is open. Without file (a folder entry blocked by a file): deletes
// the file of that name and returns whether that worked. A rename answer
// rewrites name in place and empties nameW (when given). userRejected tells
// a skip by the user from a failure. A cancel ends the process (255).
bool CreateOutput(DiskFile* file, char* name, WideChar* nameW, bool* userRejected, uint64_t size,
                  uint32_t dosTime);

// Frees name when it is the short alias of a file whose long name differs,
// by renaming that file away and back (it gets another alias). False when
// there was nothing to free or a rename failed; file systems without short
// names always give false.
bool FreeShortName(const char* name, const WideChar* nameW);
