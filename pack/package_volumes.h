// The package builder's temporary output: the volumes under temporary
// names beside the final ones, renamed into place only when the whole build
// succeeded (removed otherwise), and the packed bytes of one entry, held in
// memory up to a limit and then in a temporary file.
//
// A temporary file is always made new, never opened through a name that is
// there already (which may be a link planted to make us write elsewhere);
// only names this build made are ever removed again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/archive_writer.h"
#include "pack/package_options.h"
#include "pack/package_parts.h"
#include "platform/disk_file.h"
#include "platform/memory.h"

// Creates a temporary file beside finalName: finalName + tag, or when that
// name is taken a name with a random number before the tag. chosen gets the
// name; false when none could be made.
bool CreateTemp(DiskFile& file, const char* finalName, const char* tag, char* chosen, size_t size);

// The name of the first volume of the output (UTF-8): with volumes and new
// naming a number goes before the extension ("setup.part1.exe") unless the
// name has one.
void FirstVolumeName(const BuildOptions& options, char* first, size_t size);

// Packed bytes of one entry: in memory, then in a temporary file.
class Spill : public PackedSource {
 public:
  Spill(const char* finalName, uint64_t memoryLimit);
  ~Spill() override { Clear(); }

  void Clear();
  bool Append(const uint8_t* data, size_t n);
  bool Read(uint64_t offset, void* data, size_t n) override;
  uint64_t Size = 0;

 private:
  char FinalName[UTF8_NAME_SIZE];
  uint64_t MemoryLimit;
  ByteBuffer Memory;
  DiskFile File;
};

// The volumes under temporary names; Commit renames them into place. A
// failure is told in the report's message.
class TempVolumes : public VolumeOutput {
 public:
  TempVolumes(const char* firstName, bool newNaming, BuildReport& report);
  ~TempVolumes() override { Discard(); }

  bool BeginVolume(int number) override;
  bool Write(const void* data, size_t size) override;
  bool EndVolume() override;

  int Count() const { return Finals.Size; }
  uint64_t SizeOf(int i) const { return Sizes[size_t(i)]; }
  const char* FinalName(int i) const { return Finals[size_t(i)]; }

  // Replaces the final names by the finished volumes.
  bool Commit();
  // Removes every temporary volume not yet renamed.
  void Discard();

 private:
  char Name[UTF8_NAME_SIZE];
  bool NewNaming;
  BuildReport& Report;
  DiskFile File;
  GrowableArray<char*> Finals;
  GrowableArray<char*> Temps;
  GrowableArray<uint64_t> Sizes;
};
