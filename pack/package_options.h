// What a build is asked to do and what it reports: the methods, the
// options, the progress interface and the report of the package builder
// (pack/package_builder.h), which its rooms (pack/package_*.cpp) share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/filter_select.h"
#include "pack/lz_levels.h"
#include "platform/strings.h"

// Store, or an LZ level of the encoder's table (pack/lz_levels.h) by its
// number; each is written as its own method byte (0x30 + the number). The
// best method is the strongest LZ level: it would code a stretch with the
// context model only where the saving pays for the model's slower decoding
// at a 100 Mbit/s download (BEST_LINK_BYTES_PER_SECOND), which it never
// does. Ultra codes each stretch as LZ or PPM, whichever is smaller, at any
// cost in install time; PPM codes everything with the context model. Both
// record the method byte of best (the byte only tells how hard the data
// was packed).
enum PackMethod : int {
  PACK_STORE = 0,
  PACK_FASTEST = LZ_LEVEL_FASTEST,
  PACK_FAST = LZ_LEVEL_FAST,
  PACK_NORMAL = LZ_LEVEL_NORMAL,
  PACK_GOOD = LZ_LEVEL_GOOD,
  PACK_BEST = LZ_LEVEL_BEST,
  PACK_PPM = LZ_LEVEL_MAX + 1,
  PACK_ULTRA = LZ_LEVEL_MAX + 2,
};

// The context model's order and memory (PPM and ultra). The decoder takes
// as much memory as the archive names, so the default suits the smallest
// machines the module runs on (the block is allocated whole but touched
// only as the model grows). On 16 MB samples, order 8 packed the text
// corpus about 10% smaller than order 6 at the same speed and the
// executables alike; 128 MB packed the executables 5% smaller than 64 MB
// at order 8 (the model restarts less often), the text alike. In best,
// order 12 packed the text 4% and the executables 4% smaller than order 8
// (16 more bytes of context pay on source text; order 16 gained 1% more on
// text and lost on programs, and decodes slower).
constexpr int PPM_ORDER_MIN = 2;
constexpr int PPM_ORDER_MAX = 64;
constexpr int PPM_ORDER_DEFAULT = 12;
constexpr int PPM_MEMORY_MIN_MB = 1;
constexpr int PPM_MEMORY_MAX_MB = 256;
constexpr int PPM_MEMORY_DEFAULT_MB = 128;
static_assert(PACK_NORMAL == LZ_LEVEL_DEFAULT, "the encoder's default is the builder's normal method");
// BuildOptions::Filters: as the method says.
constexpr uint32_t FILTERS_BY_METHOD = 0x80000000u;
// The methods from which on filters are chosen by content unless the
// options say otherwise.
constexpr PackMethod PACK_FILTERS_FROM = PACK_FASTEST;

// How names outside printable ASCII carry their Unicode form.
enum NameForm : int { NAMES_COMPACT = 0, NAMES_UTF8 = 1 };

// What a build reports while it runs; every member has a silent default.
class BuildProgress {
 public:
  virtual ~BuildProgress() = default;
  // Before the first entry: the bytes of every input file together.
  virtual void Begin(uint64_t totalBytes, int entries) {}
  // name is the archived name (UTF-8, backslashes) of the entry begun.
  virtual void Entry(const char* name) {}
  // Input bytes read so far, over all entries.
  virtual void Advance(uint64_t doneBytes) {}
  // Polled often: true stops the build, which then fails with BUILD_CANCELLED.
  virtual bool Cancelled() { return false; }
  // Something left out that the build goes on without (UTF-8, one line
  // naming the file); BuildReport::Warnings counts them.
  virtual void Warning(const char* text) {}
};

struct BuildOptions {
  // The output (UTF-8). With volumes and new naming the first volume gets
  // ".part1" before its extension unless the name carries a number already.
  const char* Output = nullptr;
  // Files and folders (UTF-8). A folder is stored under its own name with
  // everything below it; a folder given with a trailing separator stores
  // only what is below it.
  const char* const* Inputs = nullptr;
  int InputCount = 0;
  // Names to leave out: a mask without a separator matches the last part of
  // a name, one with a separator the whole archived name (backslashes). An
  // excluded folder is left out with everything below it.
  const char* const* Excludes = nullptr;
  int ExcludeCount = 0;

  PackMethod Method = PACK_NORMAL;
  // PPM and ultra: the model's order (2..16, 19, 22, .. 64; others are taken
  // down to one of these) and memory in MB (1..256).
  int PpmOrder = PPM_ORDER_DEFAULT;
  int PpmMemoryMb = PPM_MEMORY_DEFAULT_MB;
  bool Solid = false;
  // The filters content selection may use (pack/filter_select.h: a set, or
  // FILTERS_ALL or FILTERS_NONE), or FILTERS_BY_METHOD: the method's own
  // choice (FiltersOf).
  uint32_t Filters = FILTERS_BY_METHOD;
  NameForm Names = NAMES_COMPACT;
  // Creation and access times with their sub-second remainder, and the
  // modification time's remainder; the DOS modification time is always kept.
  bool AllTimes = false;
  // On a POSIX host every entry records the file's mode (a Unix host entry,
  // whose permissions extraction on POSIX gives back); this keeps the Windows
  // attribute form instead (read-only from the write bits), as on Windows.
  bool WindowsAttributes = false;
  // On a POSIX host a symbolic link is stored as a link entry (its target's
  // text, never what it points to); this follows links and packs what they
  // point to instead. Links are always followed with WindowsAttributes,
  // whose entries have no link type.
  bool Dereference = false;
  // Seconds since 1970 (UTC), or negative for none: file times later than
  // this are stored as it, so that the same files packed on another day give
  // the same bytes (kivpack takes it from SOURCE_DATE_EPOCH).
  int64_t LatestTime = -1;

  // Encrypts the file data (and with EncryptHeaders every header and the
  // comment) with this password. KeyVersion 36 takes the newer key, 29 the
  // older one.
  const char* Password = nullptr;
  bool EncryptHeaders = false;
  int KeyVersion = 36;
  // 0: salts from the system's secure random source; otherwise a seed that
  // makes them reproducible (tests).
  uint32_t SaltSeed = 0;

  // 0: one file. Otherwise no volume is larger than this.
  uint64_t VolumeSize = 0;
  bool OldNaming = false;

  // The script (the archive comment) as given, UTF-8 (a byte order mark is
  // dropped); stored in the ANSI code page, or as UTF-16 with Utf16Script.
  const uint8_t* Script = nullptr;
  size_t ScriptSize = 0;
  bool Utf16Script = false;

  // The module (kivsfx.exe) placed before the archive; the translation
  // block between the two, which must begin with its marker.
  const uint8_t* Module = nullptr;
  size_t ModuleSize = 0;
  const uint8_t* Translation = nullptr;
  size_t TranslationSize = 0;

  BuildProgress* Progress = nullptr;
  // Packed bytes of one entry held in memory before a temporary file beside
  // the output takes them; 0: 64 MB. Tests make it small.
  uint64_t SpillMemory = 0;
};

enum BuildResult : int {
  BUILD_OK = 0,
  BUILD_BAD_OPTIONS,      // options that cannot be used together, a bad script or translation
  BUILD_NO_INPUT,         // an input that does not exist
  BUILD_READ_FAILED,      // an input that cannot be read
  BUILD_WRITE_FAILED,     // the output cannot be written
  BUILD_VOLUME_TOO_SMALL, // a volume cannot hold its headers
  BUILD_CANCELLED,
};

struct BuildReport {
  BuildResult Result = BUILD_OK;
  // What went wrong, in English, naming the file (UTF-8).
  char Message[4 * NAME_BUFFER_SIZE] = {};
  int Entries = 0;
  // Inputs left out with a warning: pipes, devices and sockets, which are
  // neither files nor folders (reading one could wait or go on for ever).
  int Warnings = 0;
  int Volumes = 0;
  uint64_t UnpackedBytes = 0;
  uint64_t ArchiveBytes = 0;  // all volumes, module included
  // What ArchiveBytes holds besides the archive: the module and the
  // translation block before it.
  uint64_t ModuleBytes = 0;
  // The name of the first (or only) output file written.
  char FirstOutput[NAME_BUFFER_SIZE] = {};
};

// The filters a build uses with this method and this setting of
// BuildOptions::Filters.
uint32_t FiltersOf(PackMethod method, uint32_t setting);

// The LZ level of a method (0 for PACK_STORE, the best level for PACK_PPM
// and PACK_ULTRA, whose comment is packed as LZ; the default level for a value outside the
// enumeration).
int LzLevelOf(PackMethod method);
