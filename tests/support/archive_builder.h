// Archives made by our own writer for the unit tests and the fuzz seed
// maker: an archive assembled in memory (stored, LZ-packed and folder
// entries), and a volume set written as files.
//
// Nothing here knows the test framework: each step the writer refuses goes
// to the failure hook the caller gives (a test failure in the unit tests, a
// failed run in the seed maker). In a solid archive every packed entry after
// the first continues the stream; only file entries carry ENTRY_SOLID.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/volumes.h"
#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/lz_encoder.h"

namespace test_archive {

using Bytes = std::vector<uint8_t>;
// Told what the writer refused.
using FailureHook = void (*)(const char* what);

inline uint32_t DataCrc(const Bytes& data) {
  return ~Crc32(0xFFFFFFFF, data.data(), data.size());
}

// An archive assembled by the writer, into Volumes or into the output given.
class ArchiveBuilder {
 public:
  // Packs data for Packed: solid continues the stream of the entries before.
  using Packer = std::function<void(const Bytes& data, bool solid, EntryEnd end, ByteBuffer& out)>;

  ArchiveBuilder(const WriterOptions& options, FailureHook onFailure)
      : ArchiveBuilder(nullptr, options, onFailure) {}
  // output null: the archive is kept in Volumes.
  ArchiveBuilder(VolumeOutput* output, const WriterOptions& options, FailureHook onFailure)
      : Writer(output != nullptr ? output : &Volumes),
        Solid((options.MainFlags & MAIN_SOLID) != 0),
        OnFailure(onFailure) {
    Check(Writer.Begin(options), "Begin");
  }
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  void Stored(EntryInfo info, const Bytes& data) {
    Check(Writer.AddEntry(info, data.data(), data.size()), info.Name);
  }
  void Stored(const char* name, const Bytes& data) {
    EntryInfo info;
    info.Name = name;
    Stored(info, data);
  }
  // Packed with Pack, or the LZ encoder when none is set; the data's CRC
  // unless the entry keeps one of its own (KeepDataCrc).
  void Packed(EntryInfo info, const Bytes& data, EntryEnd end = END_NEW_TABLES) {
    bool solid = Solid && !FirstPacked;
    FirstPacked = false;
    ByteBuffer out;
    if (Pack)
      Pack(data, solid, end, out);
    else
      Encoder.EncodeEntry(data.data(), data.size(), solid, end, out);
    info.Method = METHOD_BEST;
    info.UnpackedSize = int64_t(data.size());
    if (!info.KeepDataCrc) info.DataCrc = DataCrc(data);
    info.KeepDataCrc = true;
    if (solid && info.Type == HEAD_FILE) info.Flags |= ENTRY_SOLID;
    Check(Writer.AddEntry(info, out.Items, uint64_t(out.Size)), info.Name);
  }
  void Packed(const char* name, const Bytes& data, EntryEnd end = END_NEW_TABLES) {
    EntryInfo info;
    info.Name = name;
    Packed(info, data, end);
  }
  void Folder(const char* name) {
    EntryInfo info;
    info.Name = name;
    info.Flags = ENTRY_DIRECTORY;
    info.Attributes = 0x10;
    Check(Writer.AddEntry(info, nullptr, 0), name);
  }
  // Writes the end block; the volumes kept in memory (none when the
  // archive went to an output of the caller's).
  std::vector<Bytes> Finish() {
    Check(Writer.Finish(), "Finish");
    std::vector<Bytes> result;
    for (int i = 0; i < Volumes.Count(); i++) {
      ByteBuffer& v = Volumes.Volume(i);
      result.emplace_back(v.Items, v.Items + v.Size);
    }
    return result;
  }
  // False (and the hook told) when the writer refused.
  bool Check(bool ok, const char* what) {
    if (!ok && OnFailure != nullptr) OnFailure(what);
    return ok;
  }

  MemoryVolumes Volumes;
  ArchiveWriter Writer;
  LzEncoder Encoder;
  Packer Pack;  // empty: Encoder
  bool Solid = false;

 private:
  bool FirstPacked = true;
  FailureHook OnFailure;
};

// One entry of a volume set.
struct SetEntry {
  std::string Name;
  Bytes Data;
};

// A volume set written as files by the writer's file form: the entries
// stored in order, the volumes named from first on as the reader looks for
// them (newNamingFiles: "name.part2.ext", otherwise "name.k00"; the options
// say what the headers tell). The path of every volume made, in order.
inline std::vector<std::string> WriteVolumeSet(const std::string& first, const WriterOptions& options,
                                               bool newNamingFiles, const std::vector<SetEntry>& entries,
                                               FailureHook onFailure) {
  FileVolumes files(first.c_str(), newNamingFiles);
  int count = 0;
  {
    ArchiveBuilder builder(&files, options, onFailure);
    for (const SetEntry& entry : entries) builder.Stored(entry.Name.c_str(), entry.Data);
    builder.Finish();
    count = builder.Writer.VolumeCount();
  }
  std::vector<std::string> names{first};
  for (int i = 1; i < count; i++) {
    char next[NAME_BUFFER_SIZE];
    snprintf(next, sizeof(next), "%s", names.back().c_str());
    AdvanceVolumeName(next, !newNamingFiles);
    names.push_back(next);
  }
  return names;
}

}  // namespace test_archive
