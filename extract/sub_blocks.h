// Sub-blocks that belong to the entry before them: "ACL" carries the entry's
// security descriptor, "STM" one alternate data stream (its name in SubData
// as UTF-16 units starting with ':'). Both exist only on the Windows NT
// family; elsewhere they are passed over without reading their data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "platform/memory.h"
#include "platform/strings.h"

struct ExtractOptions;

// Unpacked sub-block data larger than this is not taken into memory: a
// descriptor is far smaller, and the size comes from the archive.
constexpr uint32_t SUB_DATA_MEMORY_LIMIT = 16u << 20;

// Unpacks the data of the archive's current sub-block record into buffer
// (when file is null) or into file. False, with the error state recorded as
// the case asks, on a damaged header or data (for memory also data that
// gives fewer bytes than the header claims), an unsupported method, an
// encrypted sub-block without the header password, or (for memory) a size
// above SUB_DATA_MEMORY_LIMIT.
bool ExtractSubData(ArchiveReader& archive, ByteBuffer* buffer, DiskFile* file);

// Whether size bytes hold a self-relative security descriptor whose owner,
// group and access lists all lie inside them. The system reads a descriptor
// by the offsets in it, so one that points past its bytes is never handed on.
bool IsSecurityDescriptorSound(const uint8_t* data, size_t size);

// Applies the current sub-block to the extracted entry name / nameW.
void ApplySubBlock(const ExtractOptions& options, ArchiveReader& archive, const char* name,
                   const WideChar* nameW);
void ExtractAcl(ArchiveReader& archive, const char* name, const WideChar* nameW);
void ExtractStream(ArchiveReader& archive, const char* name, const WideChar* nameW);
