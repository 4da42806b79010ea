// The resource section of a Windows program (PE32 or PE32+), read into a
// flat list of resources and written back as a new section: pure byte work
// on the file's image, so that kivpack can give a package's copy of the
// module its own icon, version resource and manifest.
//
// The rebuilt section keeps its place (its RVA and file offset); when it
// grows or shrinks, the sections after it move. Only the base relocation
// section may follow it: its contents are the RVAs of the places it fixes,
// none of which lies behind the resources, so it can move as a whole. The
// section table, the image size, the size of initialised data, the
// resource and relocation directory entries and the checksum are updated;
// code, imports and relocations are left as they are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A resource type, name or language: a number, or a name (UTF-16).
struct ResourceKey {
  bool IsName = false;
  uint16_t Id = 0;
  std::u16string Name;
  static ResourceKey Number(uint16_t id) {
    ResourceKey key;
    key.Id = id;
    return key;
  }
  bool operator==(const ResourceKey& other) const {
    return IsName == other.IsName && (IsName ? Name == other.Name : Id == other.Id);
  }
};

struct Resource {
  ResourceKey Type;
  ResourceKey Name;
  uint16_t Language = 0;
  uint32_t CodePage = 0;
  std::vector<uint8_t> Data;
};

// Standard resource types.
constexpr uint16_t RESOURCE_ICON = 3;
constexpr uint16_t RESOURCE_GROUP_ICON = 14;
constexpr uint16_t RESOURCE_VERSION = 16;
constexpr uint16_t RESOURCE_MANIFEST = 24;

// Where the parts of a PE image lie in its file.
struct PeLayout {
  size_t HeaderOffset = 0;    // "PE\0\0"
  size_t OptionalOffset = 0;  // the optional header
  size_t SectionTable = 0;
  int SectionCount = 0;
  bool Plus = false;  // PE32+
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  size_t DirectoryOffset = 0;  // the data directories
  uint32_t DirectoryCount = 0;
  int ResourceSection = -1;  // index of the section holding the resources
};

// Reads the headers; false with a message in `error` when the bytes are no
// PE image or hold no resource section.
bool ReadPeLayout(const std::vector<uint8_t>& image, PeLayout& layout, std::string& error);

// Every resource of the image, in the order of the directory tree.
bool ReadResources(const std::vector<uint8_t>& image, std::vector<Resource>& resources,
                   std::string& error);

// Replaces the image's resource section with one holding `resources`,
// moving what follows it. The image is unchanged when it fails.
bool WriteResources(std::vector<uint8_t>& image, const std::vector<Resource>& resources,
                    std::string& error);

// The PE checksum of the file: 16-bit sums with end-around carry, the
// checksum field itself counted as zero, plus the file's length.
uint32_t PeChecksum(const std::vector<uint8_t>& image, size_t checksumOffset);
