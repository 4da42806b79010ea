// Engine names to the names a POSIX system takes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

// Room for the UTF-8 form of a 1023-unit name (three bytes a unit at most).
constexpr size_t NATIVE_NAME_SIZE = 3 * NAME_BUFFER_SIZE + 1;

// The system's name from nameW when it is non-null and non-empty, else from
// name through the ANSI code page: UTF-8, with the units that stand for a
// name's own bytes given back as those bytes (WideToNameText), and every
// separating '\' as '/'. False for an empty name or one
// that does not fit (errno is set to ENOENT or ENAMETOOLONG).
bool NativeName(const char* name, const WideChar* nameW, char* native, size_t size);

// File times (100-ns ticks since 1601 UTC) and POSIX seconds and nanoseconds.
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;
constexpr uint64_t TICKS_PER_SECOND = 10000000;
