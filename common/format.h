// The archive format's constants: marker, block types, flags, methods,
// versions and hosts. Shared by the reader, the extraction and the writer.
//
// An archive is the 7-byte marker followed by a chain of blocks. Each block
// starts with a 7-byte common header, little-endian:
//   0  HeadCrc   low 16 bits of the inverted CRC-32 of the header from byte 2
//   2  HeadType  one of the HEAD_* values
//   3  HeadFlags meaning depends on the type
//   5  HeadSize  the whole header, these 7 bytes included
// and the type decides what follows (the records in archive/headers.h). A block's data,
// when it has any, follows its header; the next block starts after that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The marker is "Kiv!", 0x1A, 0x07, 0x00. A package's module searches its
// own file for it, so the module's data must never hold it whole (the
// search would stop at the module's copy): the first two bytes are only
// compared and written one by one, and only the rest is a stored constant.
constexpr uint8_t MARKER_BYTE_0 = 0x4B;
constexpr uint8_t MARKER_BYTE_1 = 0x69;
inline constexpr uint8_t MARKER_REST[5] = {0x76, 0x21, 0x1A, 0x07, 0x00};
constexpr size_t MARKER_SIZE = 7;

// Whether the MARKER_SIZE bytes at p are the marker.
inline bool IsArchiveMarker(const uint8_t* p) {
  return p[0] == MARKER_BYTE_0 && p[1] == MARKER_BYTE_1 && memcmp(p + 2, MARKER_REST, sizeof(MARKER_REST)) == 0;
}
// Puts the marker's MARKER_SIZE bytes at out.
inline void WriteArchiveMarker(uint8_t* out) {
  out[0] = MARKER_BYTE_0;
  out[1] = MARKER_BYTE_1;
  memcpy(out + 2, MARKER_REST, sizeof(MARKER_REST));
}

constexpr size_t COMMON_HEADER_SIZE = 7;
// The main header without the optional CryptVersion byte.
constexpr size_t MAIN_HEADER_SIZE = 13;
// Fixed part of a file or sub-block header, before the high size words.
constexpr size_t ENTRY_HEADER_SIZE = 32;
constexpr size_t SALT_SIZE = 8;

// Block types.
constexpr uint8_t HEAD_MAIN = 0x73;
constexpr uint8_t HEAD_FILE = 0x74;
constexpr uint8_t HEAD_OLD_COMMENT = 0x75;
constexpr uint8_t HEAD_AUTH = 0x76;
constexpr uint8_t HEAD_SIGN = 0x79;
constexpr uint8_t HEAD_SUB = 0x7A;
constexpr uint8_t HEAD_END = 0x7B;

// On a block of any other type: a 32-bit AddSize follows the common header
// and that many data bytes follow the header.
constexpr uint16_t HEAD_ADD_SIZE = 0x8000;

// Main header flags.
constexpr uint16_t MAIN_VOLUME = 0x0001;
constexpr uint16_t MAIN_COMMENT = 0x0002;
constexpr uint16_t MAIN_LOCKED = 0x0004;
constexpr uint16_t MAIN_SOLID = 0x0008;
constexpr uint16_t MAIN_NEW_NAMING = 0x0010;
constexpr uint16_t MAIN_RECOVERY = 0x0040;
constexpr uint16_t MAIN_ENCRYPTED_HEADERS = 0x0080;
constexpr uint16_t MAIN_FIRST_VOLUME = 0x0100;
constexpr uint16_t MAIN_CRYPT_VERSION = 0x0200;

// File and sub-block flags.
constexpr uint16_t ENTRY_CONTINUES_PREV = 0x0001;
constexpr uint16_t ENTRY_CONTINUES_NEXT = 0x0002;
constexpr uint16_t ENTRY_ENCRYPTED = 0x0004;
constexpr uint16_t ENTRY_INLINE_COMMENT = 0x0008;
constexpr uint16_t ENTRY_SOLID = 0x0010;
// A directory when all three bits are set.
constexpr uint16_t ENTRY_DIRECTORY = 0x00E0;
constexpr uint16_t ENTRY_LARGE = 0x0100;
constexpr uint16_t ENTRY_UNICODE = 0x0200;
constexpr uint16_t ENTRY_SALT = 0x0400;
constexpr uint16_t ENTRY_VERSIONED = 0x0800;
constexpr uint16_t ENTRY_EXT_TIME = 0x1000;

// End block flags.
constexpr uint16_t END_NEXT_VOLUME = 0x0001;
constexpr uint16_t END_DATA_CRC = 0x0002;
// The end block of a header-encrypted archive may end in 7 zero bytes that
// its header CRC does not cover (a rebuilt volume stores its own data there).
constexpr uint16_t END_PADDED = 0x0004;
constexpr uint16_t END_VOLUME_NUMBER = 0x0008;

// Sub-block attribute bit: the comment text is UTF-16 little-endian.
constexpr uint32_t COMMENT_UTF16 = 0x0001;

// Methods: stored, and the compressed levels of method 29.
constexpr uint8_t METHOD_STORED = 0x30;
constexpr uint8_t METHOD_FASTEST = 0x31;
constexpr uint8_t METHOD_BEST = 0x35;

// Versions of an entry's or sub-block's data (and the main header's
// CryptVersion). 29 and 36 both mean a method-29 stream; from 36 on an
// encrypted entry (or encrypted headers) derives its key with the standard
// SHA-1, before it with the variant that older archives depend on. Below 29
// the data is not AES-encrypted.
constexpr uint8_t VERSION_29 = 29;
constexpr uint8_t VERSION_36 = 36;
constexpr uint8_t VERSION_FIRST_AES = VERSION_29;
constexpr uint8_t VERSION_NEWER_KEY = VERSION_36;
constexpr uint8_t VERSION_MAX = VERSION_36;

constexpr bool IsMethod29Version(uint8_t version) {
  return version == VERSION_29 || version == VERSION_36;
}

// Host systems. Up to HOST_WINDOWS the attributes are DOS/Windows bits.
constexpr uint8_t HOST_DOS = 0;
constexpr uint8_t HOST_OS2 = 1;
constexpr uint8_t HOST_WINDOWS = 2;
constexpr uint8_t HOST_UNIX = 3;
// A HOST_UNIX entry's attributes are its POSIX mode: the file type in the top
// bits, then set-uid, set-gid, sticky and the rwx permissions.
constexpr uint32_t UNIX_TYPE_MASK = 0170000;
constexpr uint32_t UNIX_TYPE_FOLDER = 0040000;
constexpr uint32_t UNIX_TYPE_FILE = 0100000;
// A symbolic link: its data is the target's text.
constexpr uint32_t UNIX_TYPE_LINK = 0120000;
constexpr uint32_t UNIX_PERMISSION_MASK = 07777;
// From this value on the reader does not even trust an entry's attributes
// for the directory bit.
constexpr uint8_t HOST_FIRST_UNKNOWN = 6;

// An unpacked size of all ones in the low word without ENTRY_LARGE means
// "unknown"; it is read as 0x7FFFFFFF00000000.
constexpr uint32_t UNKNOWN_SIZE_LOW = 0xFFFFFFFF;
constexpr uint32_t UNKNOWN_SIZE_HIGH = 0x7FFFFFFF;

// Names: bytes of a name field read at most, and the sizes of the records'
// name buffers.
constexpr size_t NAME_FIELD_LIMIT = 4095;
