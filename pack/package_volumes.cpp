/*
 * Keeps the build's output away from the final names until the build succeeds. CreateTemp makes a
 * new file under a name derived from the final one, retrying under random names while a name is
 * taken. Spill holds an entry's packed bytes in memory up to a limit and then moves them into such
 * a file. TempVolumes opens one temporary file per volume through BeginVolume, Write and
 * EndVolume, recording each final name, temporary name and size. Commit renames them into place,
 * and Discard, which its destructor also runs, removes the temporaries still left.
 */
#include "pack/package_volumes.h"

#include <cstdio>
#include <cstring>

#include "archive/volumes.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace {

// Temporary files beside the output: the volumes, and packed data too large
// for memory.
constexpr char TEMP_SUFFIX[] = ".kivtmp";
constexpr char SPILL_SUFFIX[] = ".kivtmp-data";

// Tries for a temporary name before giving up: each taken name is passed
// over for one with a fresh random number.
constexpr int TEMP_NAME_TRIES = 64;

}  // namespace

bool CreateTemp(DiskFile& file, const char* finalName, const char* tag, char* chosen, size_t size) {
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; attempt++) {
    if (attempt == 0) {
      snprintf(chosen, size, "%s%s", finalName, tag);
    } else {
      uint32_t number = 0;
      // Without system randomness, the attempt number times a fixed odd multiplier still gives
      // each attempt its own hex number.
      if (!SecureRandom(&number, sizeof(number))) number = uint32_t(attempt) * 2654435761u;
      snprintf(chosen, size, "%s.%08x%s", finalName, number, tag);
    }
    PlatformName name(chosen);
    bool exists = false;
    if (file.CreateNew(name.Ansi, name.Wide, &exists)) return true;
    // Only a taken name is worth another try; any other failure ends the search at once.
    if (!exists) return false;
  }
  return false;
}

void FirstVolumeName(const BuildOptions& options, char* first, size_t size) {
  CopyTruncated(first, options.Output, size);
  if (options.VolumeSize == 0 || options.OldNaming) return;
  const char* base = first;
  for (const char* p = first; *p != 0; p++)
    if (IsSeparator(*p)) base = p + 1;
  // A name that already holds a digit is left as it is, e.g. "setup2.exe"; "setup.exe" becomes
  // "setup.part1.exe", and "setup" with no dot becomes "setup.part1".
  if (strpbrk(base, "0123456789") != nullptr) return;
  const char* dot = strrchr(base, '.');
  size_t at = dot != nullptr ? size_t(dot - first) : strlen(first);
  char named[UTF8_NAME_SIZE];
  snprintf(named, sizeof(named), "%.*s.part1%s", int(at), first, first + at);
  CopyTruncated(first, named, size);
}

Spill::Spill(const char* finalName, uint64_t memoryLimit) : MemoryLimit(memoryLimit) {
  CopyTruncated(FinalName, finalName, sizeof(FinalName));
}
void Spill::Clear() {
  Memory.Truncate(0);
  if (File.IsOpen()) File.Delete();
  Size = 0;
}

bool Spill::Append(const uint8_t* data, size_t n) {
  if (n == 0) return true;
  // On crossing the limit, the bytes held in memory are written to the file first. From then on
  // the file holds every byte in order, and reads go only to it.
  if (!File.IsOpen() && Size + n > MemoryLimit) {
    char temp[UTF8_NAME_SIZE + 32];
    if (!CreateTemp(File, FinalName, SPILL_SUFFIX, temp, sizeof(temp))) return false;
    File.ReportErrors = false;
    if (!File.Write(Memory.Items, size_t(Memory.Size))) return false;
    Memory.Reset();
  }
  Size += n;
  if (File.IsOpen()) return File.Write(data, n);
  size_t at = size_t(Memory.Size);
  Memory.Add(int32_t(n));
  memcpy(Memory.Items + at, data, n);
  return true;
}

bool Spill::Read(uint64_t offset, void* data, size_t n) {
  // Written as n > Size - offset so that offset + n cannot overflow.
  if (offset > Size || n > Size - offset) return false;
  if (!File.IsOpen()) {
    memcpy(data, Memory.Items + offset, n);
    return true;
  }
  if (!File.SeekRaw(int64_t(offset), SEEK_FROM_START)) return false;
  int32_t got = File.Read(data, n);
  return got == int32_t(n);
}

TempVolumes::TempVolumes(const char* firstName, bool newNaming, BuildReport& report)
    : NewNaming(newNaming), Report(report) {
  CopyTruncated(Name, firstName, sizeof(Name));
}

bool TempVolumes::BeginVolume(int number) {
  // Volume 0 keeps the first name; each later volume advances it, in the old style when new naming
  // is off.
  if (number > 0) AdvanceVolumeName(Name, !NewNaming);
  char temp[UTF8_NAME_SIZE + 32];
  // Only a name this build made is ever removed again.
  if (!CreateTemp(File, Name, TEMP_SUFFIX, temp, sizeof(temp))) {
    snprintf(Report.Message, sizeof(Report.Message), "cannot create %s", temp);
    return false;
  }
  Finals.Push(CopyOf(Name));
  Temps.Push(CopyOf(temp));
  Sizes.Push(0);
  File.ReportErrors = false;
  return true;
}

bool TempVolumes::Write(const void* data, size_t size) {
  Sizes[size_t(Sizes.Size - 1)] += size;
  if (File.Write(data, size)) return true;
  // Only the first message is kept, so the report names the volume where writing first failed.
  if (Report.Message[0] == 0)
    snprintf(Report.Message, sizeof(Report.Message), "write error in %s (disk full?)",
             Temps[size_t(Temps.Size - 1)]);
  return false;
}

bool TempVolumes::EndVolume() {
  bool closed = File.Close();
  if (!closed && Report.Message[0] == 0)
    snprintf(Report.Message, sizeof(Report.Message), "cannot complete %s",
             Temps[size_t(Temps.Size - 1)]);
  return closed;
}

bool TempVolumes::Commit() {
  for (int32_t i = 0; i < Temps.Size; i++) {
    PlatformName from(Temps[size_t(i)]);
    PlatformName to(Finals[size_t(i)]);
    // The final name is cleared before the rename puts the finished volume there.
    if (FileExists(to.Ansi, to.Wide)) RemoveFile(to.Ansi, to.Wide);
    if (!RenameFile(from.Ansi, from.Wide, to.Ansi, to.Wide)) {
      snprintf(Report.Message, sizeof(Report.Message), "cannot rename %s to %s",
               Temps[size_t(i)], Finals[size_t(i)]);
      return false;
    }
    // A renamed entry is freed and set to null so that Discard skips it rather than removing what
    // is now the final file.
    Free(Temps[size_t(i)]);
    Temps[size_t(i)] = nullptr;
  }
  return true;
}

void TempVolumes::Discard() {
  // A volume still open is deleted through its handle; the loop then removes the closed
  // temporaries.
  if (File.IsOpen()) File.Delete();
  for (int32_t i = 0; i < Temps.Size; i++) {
    if (Temps[size_t(i)] == nullptr) continue;
    PlatformName name(Temps[size_t(i)]);
    RemoveFile(name.Ansi, name.Wide);
    Free(Temps[size_t(i)]);
    Temps[size_t(i)] = nullptr;
  }
  for (int32_t i = 0; i < Finals.Size; i++) Free(Finals[size_t(i)]);
  Finals.Reset();
  Temps.Reset();
}

