#include "extract/sub_blocks.h"

#include <cstring>
#include <new>

#include "common/endian.h"
#include "common/error_state.h"
#include "common/services.h"
#include "extract/data_io.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/security.h"
#include "unpack/unpacker.h"

namespace {

// Self-relative security descriptor: revision (1), padding (1), control (2),
// then the offsets of owner, group, system and discretionary lists (4 each).
constexpr size_t SD_HEADER_SIZE = 20;
constexpr uint16_t SD_DACL_PRESENT = 0x0004;
constexpr uint16_t SD_SACL_PRESENT = 0x0010;
constexpr uint16_t SD_SELF_RELATIVE = 0x8000;
// A SID: revision (1), count (1), authority (6), count sub-authorities (4
// each), at most 15 of them.
constexpr size_t SID_FIXED_SIZE = 8;
constexpr uint8_t SID_MAX_SUB_AUTHORITIES = 15;
// An access list: revision (1), padding (1), size (2), entry count (2),
// padding (2), then entries that begin with type (1), flags (1), size (2).
constexpr size_t ACL_HEADER_SIZE = 8;
constexpr size_t ACE_HEADER_SIZE = 4;

// A stream name and its host's name must fit in this many units.
constexpr size_t STREAM_NAME_LIMIT = 1026;


bool SidFits(const uint8_t* data, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset < SD_HEADER_SIZE || offset > size || size - offset < SID_FIXED_SIZE) return false;
  uint8_t count = data[offset + 1];
  return count <= SID_MAX_SUB_AUTHORITIES && size - offset - SID_FIXED_SIZE >= size_t(count) * 4;
}

bool AclFits(const uint8_t* data, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset < SD_HEADER_SIZE || offset > size || size - offset < ACL_HEADER_SIZE) return false;
  size_t aclSize = LoadLe16(data + offset + 2);
  if (aclSize < ACL_HEADER_SIZE || aclSize > size - offset) return false;
  size_t count = LoadLe16(data + offset + 4);
  size_t at = ACL_HEADER_SIZE;
  for (size_t i = 0; i < count; i++) {
    if (aclSize - at < ACE_HEADER_SIZE) return false;
    size_t aceSize = LoadLe16(data + offset + at + 2);
    if (aceSize < ACE_HEADER_SIZE || aceSize > aclSize - at) return false;
    at += aceSize;
  }
  return true;
}

}  // namespace

bool IsSecurityDescriptorSound(const uint8_t* data, size_t size) {
  if (data == nullptr || size < SD_HEADER_SIZE || data[0] != 1) return false;
  uint16_t control = LoadLe16(data + 2);
  if ((control & SD_SELF_RELATIVE) == 0) return false;
  if (!SidFits(data, size, LoadLe32(data + 4)) || !SidFits(data, size, LoadLe32(data + 8))) return false;
  if ((control & SD_SACL_PRESENT) != 0 && !AclFits(data, size, LoadLe32(data + 12))) return false;
  if ((control & SD_DACL_PRESENT) != 0 && !AclFits(data, size, LoadLe32(data + 16))) return false;
  return true;
}

bool ExtractSubData(ArchiveReader& archive, ByteBuffer* buffer, DiskFile* file) {
  const EntryHeader& s = archive.SubHead;
  // The whole size: a claim above the limit in its high word alone is still
  // above the limit.
  uint64_t size = s.FullUnpackedSize;
  bool toMemory = buffer != nullptr && file == nullptr;
  if (archive.ComputedHeadCrc != s.HeadCrc) {
    UiMessage(MSG_SUB_HEADER_CRC);
    ErrorState::Record(EXIT_CRC);
    return false;
  }
  if (s.Method < METHOD_STORED || s.Method > METHOD_BEST || s.Version > VERSION_MAX ||
      (file == nullptr && size > SUB_DATA_MEMORY_LIMIT)) {
    UiMessage(MSG_SUB_UNSUPPORTED);
    return false;
  }
  bool continues = (s.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
  if (s.FullPackedSize == 0 && !continues) return true;

  bool encrypted = (s.HeadFlags & ENTRY_ENCRYPTED) != 0;
  // Sub-blocks are encrypted with the header password only; the entries'
  // password is not theirs.
  const char* password = archive.Options->Password.Text();
  if (encrypted && password[0] == 0) return false;

  DataIO io;
  if (toMemory) {
    buffer->Truncate(0);
    buffer->Add(int32_t(size));
    io.SetMemoryOutput(buffer->Items, size_t(size));
  }
  if (encrypted)
    io.EnableDecryption(s.Version, password, (s.HeadFlags & ENTRY_SALT) != 0 ? s.Salt : nullptr,
                        s.Version >= VERSION_NEWER_KEY);
  io.VolumeSize = uint64_t(archive.Length());
  io.PackedLeft = s.FullPackedSize;
  io.ShowProgress = false;
  io.SetFiles(&archive, file);
  io.ContinuesNext = continues;
  io.SubHeader = &s;
  archive.Seek(int64_t(uint64_t(archive.NextBlockStart) - s.FullPackedSize), SEEK_FROM_START);

  if (s.Method == METHOD_STORED) {
    CopyStored(io, size);
  } else {
    // A decoder of its own: sub-blocks never continue the entries' stream.
    Unpacker* unpacker = new (std::nothrow) Unpacker(&io);
    if (unpacker == nullptr) FailOutOfMemory();
    unpacker->Init();
    unpacker->LimitStepsToInput();
    unpacker->SetExpectedSize(size);
    unpacker->Decode(s.Version, false);
    delete unpacker;
  }
  // Data that gives fewer bytes than the header claims is damaged although
  // its CRC (over the bytes it gave) may match; in memory the rest of the
  // buffer would be whatever the allocator left there, and a comment becomes
  // the script. (A file takes what the data gives, as file entries do.)
  bool shortData = toMemory && io.UnpackedWritten != size;
  if (shortData || io.UnpackedCrc != ~s.DataCrc) {
    UiMessage(MSG_SUB_DATA_CRC, s.Name);
    ErrorState::Record(EXIT_CRC);
    if (buffer != nullptr) buffer->Reset();
    return false;
  }
  return true;
}

void ApplySubBlock(const ExtractOptions& options, ArchiveReader& archive, const char* name,
                   const WideChar* nameW) {
  const char* type = archive.SubHead.Name;
  if (strcmp(type, "ACL") == 0) {
    if (options.RestoreSecurity) ExtractAcl(archive, name, nameW);
  } else if (strcmp(type, "STM") == 0) {
    ExtractStream(archive, name, nameW);
  }
}

void ExtractAcl(ArchiveReader& archive, const char* name, const WideChar* nameW) {
  if (WindowsNtMajor() == 0) return;
  ByteBuffer descriptor;
  if (!ExtractSubData(archive, &descriptor, nullptr)) return;
  EnablePrivileges();
  uint32_t information = SECURITY_OWNER | SECURITY_GROUP | SECURITY_DACL;
  if (SecurityPrivilegeHeld()) information |= SECURITY_SACL;
  bool applied = IsSecurityDescriptorSound(descriptor.Items, size_t(descriptor.Size)) &&
                 ApplyFileSecurity(name, nameW, information, descriptor.Items);
  if (!applied) {
    UiMessage(MSG_SECURITY_FAILED, name);
    ErrorState::Record(EXIT_WARNING);
  }
}

void ExtractStream(ArchiveReader& archive, const char* name, const WideChar* nameW) {
  if (WindowsNtMajor() == 0) return;
  const EntryHeader& s = archive.SubHead;
  WideChar stream[STREAM_NAME_LIMIT + 4];
  WideChar full[NAME_BUFFER_SIZE];
  if (nameW != nullptr && nameW[0] != 0)
    CopyTruncatedW(full, nameW, NAME_BUFFER_SIZE);
  else
    AnsiToWide(name, full, NAME_BUFFER_SIZE);
  stream[0] = 0;
  // A one-letter host name followed by ':' would read as a drive.
  if (LengthW(full) == 1) CopyW(stream, u".\\");
  AppendW(stream, full);

  size_t units = size_t(s.SubData.Size) / 2;
  size_t length = LengthW(stream);
  if (length + units >= STREAM_NAME_LIMIT) {
    ErrorState::Record(EXIT_CRC);
    return;
  }
  RawToWide(s.SubData.Items, stream + length, units);
  stream[length + units] = 0;
  if (stream[length] != u':') {
    ErrorState::Record(EXIT_CRC);
    return;
  }
  // The stream's own name must not lead anywhere else.
  SanitizePathW(stream + length + 1, stream + length + 1);

  DirEntry host;
  bool hostFound = DirScan::FindOne(name, nameW, &host);
  if (hostFound && (host.FileAttr & FILE_ATTR_READONLY) != 0)
    WriteAttributes(name, nameW, host.FileAttr & ~FILE_ATTR_READONLY);

  char streamAnsi[NAME_BUFFER_SIZE];
  WideToAnsi(stream, streamAnsi, NAME_BUFFER_SIZE);
  {
    DiskFile streamFile;
    if (streamFile.CreateOrReport(streamAnsi, stream) &&
        ExtractSubData(archive, nullptr, &streamFile))
      streamFile.Close();
  }

  if (hostFound) {
    // Writing a stream touches the host's times: put them back.
    DiskFile hostFile;
    if (hostFile.Open(name, nameW, true, true)) {
      const uint64_t* times = host.RawTimes;
      hostFile.SetRawTimes(times[RAW_CREATED] != 0 ? &times[RAW_CREATED] : nullptr,
                           times[RAW_ACCESSED] != 0 ? &times[RAW_ACCESSED] : nullptr,
                           times[RAW_MODIFIED] != 0 ? &times[RAW_MODIFIED] : nullptr);
      hostFile.Close();
    }
    WriteAttributes(name, nameW, host.FileAttr);
  }
}
