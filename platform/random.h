// Bytes from the system's secure random source (salts of encrypted entries
// and headers).
#pragma once
#include <cstddef>

// Fills size bytes; false when the source failed (the bytes are then
// unusable and the caller must not go on with them).
bool SecureRandom(void* buffer, size_t size);
