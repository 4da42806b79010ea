/*
 * Reads and rewrites the resource section of a PE32 or PE32+ image held in memory. ReadPeLayout
 * finds the headers, the section table, the data directories and the section the resource
 * directory starts. ReadResources walks the three-level tree (type, name, language) into a flat
 * list. WriteResources builds a new section from such a list, moves the relocation sections that
 * follow it, and patches the section table, the directories, the image size, the initialized-data
 * size and the checksum before swapping the result into the image. Failures leave a message in the
 * caller's error string.
 */
#include "pack/pe_resources.h"

#include <algorithm>
#include <cstring>

namespace {

// Offsets in the headers, the same for PE32 and PE32+ unless said.
constexpr size_t COFF_SECTION_COUNT = 6;     // from "PE\0\0"
constexpr size_t COFF_OPTIONAL_SIZE = 20;
constexpr size_t COFF_SIZE = 24;             // signature and file header
constexpr size_t OPT_INITIALIZED_DATA = 8;
constexpr size_t OPT_SECTION_ALIGNMENT = 32;
constexpr size_t OPT_FILE_ALIGNMENT = 36;
constexpr size_t OPT_IMAGE_SIZE = 56;
constexpr size_t OPT_CHECKSUM = 64;
constexpr size_t OPT_DIRECTORY_COUNT_32 = 92, OPT_DIRECTORIES_32 = 96;
constexpr size_t OPT_DIRECTORY_COUNT_64 = 108, OPT_DIRECTORIES_64 = 112;
constexpr size_t SECTION_SIZE = 40;
constexpr size_t SEC_VIRTUAL_SIZE = 8, SEC_ADDRESS = 12, SEC_RAW_SIZE = 16, SEC_RAW_OFFSET = 20;
// Indices into the data directory array as the PE format numbers them: resource 2, certificate
// table 4, base relocation 5.
constexpr uint32_t DIR_SECURITY = 4, DIR_RESOURCE = 2, DIR_RELOCATION = 5;

// A hostile tree could share subdirectories to multiply its leaves.
constexpr size_t RESOURCE_LIMIT = 65536;

// Little-endian access; callers must already know that every byte from at onwards lies inside b.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
// Rounds up to a multiple, e.g. AlignUp(0x1234, 0x200) = 0x1400; the alignment must not be zero,
// which ReadPeLayout checks.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct Section {
  uint32_t VirtualSize, Address, RawSize, RawOffset;
};

Section SectionAt(const std::vector<uint8_t>& image, const PeLayout& layout, int index) {
  size_t at = layout.SectionTable + size_t(index) * SECTION_SIZE;
  return {Get32(image, at + SEC_VIRTUAL_SIZE), Get32(image, at + SEC_ADDRESS),
          Get32(image, at + SEC_RAW_SIZE), Get32(image, at + SEC_RAW_OFFSET)};
}

// Section names are eight bytes padded with zeros and need not be terminated, hence strnlen with a
// limit of 8.
std::string SectionName(const std::vector<uint8_t>& image, const PeLayout& layout, int index) {
  const char* name = reinterpret_cast<const char*>(&image[layout.SectionTable + size_t(index) * SECTION_SIZE]);
  return std::string(name, strnlen(name, 8));
}

// Each data directory is eight bytes: an RVA, then a size.
size_t DirectoryEntry(const PeLayout& layout, uint32_t index) { return layout.DirectoryOffset + 8 * index; }

// Reading the tree: offsets are from the section's start, within `size`.
struct TreeReader {
  const std::vector<uint8_t>& Image;
  // Base is the section's file offset, Size the readable bytes from there, and Address its RVA,
  // used to turn data RVAs into section offsets.
  size_t Base, Size;
  uint32_t Address;
  std::vector<Resource>& Out;
  std::string& Error;

  bool Fail(const char* text) {
    Error = text;
    return false;
  }
  bool Key(uint32_t field, ResourceKey& key) {
    // With the high bit set, the low 31 bits give the offset of a counted UTF-16 string (a length
    // in units, then the units); otherwise the low 16 bits are an ID.
    if ((field & 0x80000000u) == 0) {
      key = ResourceKey::Number(uint16_t(field));
      return true;
    }
    size_t at = field & 0x7FFFFFFFu;
    if (at + 2 > Size) return Fail("a resource name lies outside the resource section");
    size_t length = Get16(Image, Base + at);
    // Both the length word and the units must fit, e.g. a name at 0x100 with length 5 needs 0x10C
    // <= Size.
    if (at + 2 + 2 * length > Size) return Fail("a resource name lies outside the resource section");
    key.IsName = true;
    key.Name.clear();
    for (size_t i = 0; i < length; i++) key.Name.push_back(char16_t(Get16(Image, Base + at + 2 + 2 * i)));
    return true;
  }
  // depth 0: types, 1: names, 2: languages.
  bool Directory(size_t at, int depth, Resource& path) {
    if (at + 16 > Size) return Fail("a resource directory lies outside the resource section");
    // A directory table is 16 bytes, with the counts of named and ID entries at 12 and 14,
    // followed by one eight-byte entry for each.
    size_t count = size_t(Get16(Image, Base + at + 12)) + Get16(Image, Base + at + 14);
    if (at + 16 + 8 * count > Size) return Fail("a resource directory lies outside the resource section");
    for (size_t i = 0; i < count; i++) {
      size_t entry = Base + at + 16 + 8 * i;
      uint32_t name = Get32(Image, entry), target = Get32(Image, entry + 4);
      ResourceKey key;
      if (!Key(name, key)) return false;
      // One path is filled in level by level, so each leaf copies the type and name of the branch
      // above it.
      if (depth == 0) path.Type = key;
      else if (depth == 1) path.Name = key;
      else path.Language = key.IsName ? 0 : key.Id;
      bool subdirectory = (target & 0x80000000u) != 0;
      // The subdirectory bit must be set at the type and name levels and clear at languages, which
      // also stops recursion after depth 2.
      if (subdirectory != (depth < 2)) return Fail("the resource tree is not three levels deep");
      if (subdirectory) {
        if (!Directory(target & 0x7FFFFFFFu, depth + 1, path)) return false;
        continue;
      }
      // A data entry is 16 bytes: the data RVA, the size, the code page and a reserved field.
      if (target + size_t(16) > Size) return Fail("a resource entry lies outside the resource section");
      uint32_t rva = Get32(Image, Base + target), length = Get32(Image, Base + target + 4);
      // The RVA becomes a section offset and is checked without overflow, e.g. Address 0x3000, rva
      // 0x3100 and length 0x80 need 0x180 <= Size.
      if (rva < Address || rva - Address > Size || length > Size - (rva - Address))
        return Fail("resource data lies outside the resource section");
      // Checked before each push, so no more than RESOURCE_LIMIT leaves are ever collected.
      if (Out.size() >= RESOURCE_LIMIT) return Fail("the resource tree is too large");
      Resource resource = path;
      resource.CodePage = Get32(Image, Base + target + 8);
      const uint8_t* data = &Image[Base + (rva - Address)];
      resource.Data.assign(data, data + length);
      Out.push_back(std::move(resource));
    }
    return true;
  }
};

// Names sort before numbers; names in order of their units, numbers by value.
bool KeyBefore(const ResourceKey& a, const ResourceKey& b) {
  if (a.IsName != b.IsName) return a.IsName;
  return a.IsName ? a.Name < b.Name : a.Id < b.Id;
}

// One directory of the tree being written, with its entries in order.
struct Node {
  ResourceKey Key;
  std::vector<Node> Children;  // empty at the leaves
  const Resource* Leaf = nullptr;
  size_t TableOffset = 0;  // of its directory, or of its data entry at a leaf
};

// Finds the child with this key or appends one, a linear search. found points into the vector and
// stays valid only until the next push_back on that level.
void Insert(std::vector<Node>& level, const ResourceKey& key, Node*& found) {
  for (Node& node : level)
    if (node.Key == key) {
      found = &node;
      return;
    }
  level.push_back(Node());
  level.back().Key = key;
  found = &level.back();
}

// PE directories list named entries before ID entries, each group ascending, which KeyBefore
// gives; a stable sort keeps the insertion order among equal keys.
void SortTree(std::vector<Node>& level) {
  std::stable_sort(level.begin(), level.end(),
                   [](const Node& a, const Node& b) { return KeyBefore(a.Key, b.Key); });
  for (Node& node : level) SortTree(node.Children);
}

// The new section's bytes for a section at RVA `address`: every directory
// table first (breadth first), then the names, the data entries, and the
// data, each piece of data aligned to 8.
std::vector<uint8_t> BuildSection(const std::vector<Resource>& resources, uint32_t address,
                                  const uint8_t* rootFields) {
  Node root;
  for (const Resource& resource : resources) {
    Node *type, *name, *language;
    Insert(root.Children, resource.Type, type);
    Insert(type->Children, resource.Name, name);
    Insert(name->Children, ResourceKey::Number(resource.Language), language);
    language->Leaf = &resource;  // a later duplicate wins
  }
  // Sorting comes before any Node pointer is collected below, because sorting moves the nodes.
  SortTree(root.Children);

  // Directory tables, breadth first.
  std::vector<Node*> directories = {&root}, leaves;
  size_t offset = 0;
  // The loop appends to directories while walking it, which gives breadth-first order. E.g. one
  // type, one name and one language: the root table at 0 (24 bytes), the type table at 24, the
  // name table at 48, and the tables end at 72.
  for (size_t i = 0; i < directories.size(); i++) {
    Node* node = directories[i];
    node->TableOffset = offset;
    offset += 16 + 8 * node->Children.size();
    for (Node& child : node->Children) {
      // Only nodes at the language level get a Leaf, so exactly those become data entries.
      if (child.Leaf != nullptr)
        leaves.push_back(&child);
      else
        directories.push_back(&child);
    }
  }
  // Names, each once.
  std::vector<std::pair<std::u16string, size_t>> names;
  for (Node* node : directories)
    for (Node& child : node->Children) {
      if (!child.Key.IsName) continue;
      bool seen = false;
      // Only one copy of each distinct name text is kept, even across levels; nameOffset later
      // finds it by the same text.
      for (auto& name : names) seen = seen || name.first == child.Key.Name;
      if (seen) continue;
      names.push_back({child.Key.Name, offset});
      offset += 2 + 2 * child.Key.Name.size();
    }
  // Each name takes 2 + 2n bytes, so the names end on an even offset; the data entries then start
  // on a 4-byte boundary.
  offset = AlignUp(uint32_t(offset), 4);
  for (Node* leaf : leaves) {
    leaf->TableOffset = offset;
    offset += 16;
  }
  std::vector<size_t> dataOffsets;
  for (Node* leaf : leaves) {
    // Each resource's data starts on an 8-byte boundary, e.g. data entries ending at 0x5C put the
    // first data at 0x60.
    offset = AlignUp(uint32_t(offset), 8);
    dataOffsets.push_back(offset);
    offset += leaf->Leaf->Data.size();
  }

  // Zero-filled, so padding and reserved fields need no writes.
  std::vector<uint8_t> out(offset, 0);
  auto nameOffset = [&names](const std::u16string& text) {
    for (auto& name : names)
      if (name.first == text) return name.second;
    return size_t(0);
  };
  for (Node* node : directories) {
    size_t at = node->TableOffset;
    // Only the root keeps the old section's first 12 bytes; the other tables leave them zero.
    if (node == &root) memcpy(&out[at], rootFields, 12);  // characteristics, time, version
    uint16_t named = 0;
    for (Node& child : node->Children) named += child.Key.IsName ? 1 : 0;
    Put16(out, at + 12, named);
    Put16(out, at + 14, uint32_t(node->Children.size() - named));
    for (size_t i = 0; i < node->Children.size(); i++) {
      Node& child = node->Children[i];
      size_t entry = at + 16 + 8 * i;
      // Named entries carry the high bit and the offset of their name; ID entries carry the number
      // itself.
      Put32(out, entry, child.Key.IsName ? 0x80000000u | uint32_t(nameOffset(child.Key.Name))
                                         : child.Key.Id);
      // The high bit marks a subdirectory; a leaf points at its data entry without it.
      Put32(out, entry + 4, child.Leaf != nullptr ? uint32_t(child.TableOffset)
                                                  : 0x80000000u | uint32_t(child.TableOffset));
    }
  }
  for (auto& name : names) {
    Put16(out, name.second, uint32_t(name.first.size()));
    for (size_t i = 0; i < name.first.size(); i++) Put16(out, name.second + 2 + 2 * i, name.first[i]);
  }
  for (size_t i = 0; i < leaves.size(); i++) {
    const Resource& resource = *leaves[i]->Leaf;
    size_t at = leaves[i]->TableOffset;
    // Data entries hold RVAs, so the section's RVA is added to the offset within the section.
    Put32(out, at, address + uint32_t(dataOffsets[i]));
    Put32(out, at + 4, uint32_t(resource.Data.size()));
    Put32(out, at + 8, resource.CodePage);
    if (!resource.Data.empty()) memcpy(&out[dataOffsets[i]], resource.Data.data(), resource.Data.size());
  }
  return out;
}

}  // namespace

bool ReadPeLayout(const std::vector<uint8_t>& image, PeLayout& layout, std::string& error) {
  // The message is set for each stage and cleared only on success, so each early false reports the
  // stage that failed.
  error = "the module is not a Windows program";
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  // The word at 0x3C gives the file offset of the PE signature.
  size_t pe = Get32(image, 0x3C);
  if (pe > image.size() || image.size() - pe < COFF_SIZE + 4 || memcmp(&image[pe], "PE\0\0", 4) != 0)
    return false;
  layout.HeaderOffset = pe;
  layout.OptionalOffset = pe + COFF_SIZE;
  size_t optionalSize = Get16(image, pe + COFF_OPTIONAL_SIZE);
  // The section table follows the optional header directly, so its size comes from the file
  // header.
  layout.SectionTable = layout.OptionalOffset + optionalSize;
  layout.SectionCount = Get16(image, pe + COFF_SECTION_COUNT);
  if (layout.SectionTable + size_t(layout.SectionCount) * SECTION_SIZE > image.size()) return false;
  uint16_t magic = Get16(image, layout.OptionalOffset);
  if (magic != 0x10B && magic != 0x20B) return false;
  layout.Plus = magic == 0x20B;
  size_t countAt = layout.Plus ? OPT_DIRECTORY_COUNT_64 : OPT_DIRECTORY_COUNT_32;
  size_t directories = layout.Plus ? OPT_DIRECTORIES_64 : OPT_DIRECTORIES_32;
  if (optionalSize < directories) return false;
  layout.DirectoryOffset = layout.OptionalOffset + directories;
  // The count is clamped to the entries the optional header has room for, e.g. an optional size of
  // 0xE0 in PE32 leaves (0xE0 - 96) / 8 = 16.
  layout.DirectoryCount = std::min<uint32_t>(Get32(image, layout.OptionalOffset + countAt),
                                             uint32_t((optionalSize - directories) / 8));
  layout.SectionAlignment = Get32(image, layout.OptionalOffset + OPT_SECTION_ALIGNMENT);
  layout.FileAlignment = Get32(image, layout.OptionalOffset + OPT_FILE_ALIGNMENT);
  // Zero alignments are refused because AlignUp divides by them.
  if (layout.SectionAlignment == 0 || layout.FileAlignment == 0) return false;
  for (int i = 0; i < layout.SectionCount; i++) {
    Section s = SectionAt(image, layout, i);
    // Sections with raw data must lie inside the image, so later copies of their bytes stay in
    // bounds.
    if (s.RawSize > 0 && (s.RawOffset > image.size() || s.RawSize > image.size() - s.RawOffset))
      return false;
  }
  error = "the module has no resource section";
  if (layout.DirectoryCount <= DIR_RESOURCE) return false;
  uint32_t rva = Get32(image, DirectoryEntry(layout, DIR_RESOURCE));
  if (rva == 0) return false;
  // Only a section that starts exactly at the directory's RVA is matched; when several do, the
  // last one wins.
  for (int i = 0; i < layout.SectionCount; i++)
    if (SectionAt(image, layout, i).Address == rva) layout.ResourceSection = i;
  if (layout.ResourceSection < 0) return false;
  error.clear();
  return true;
}

bool ReadResources(const std::vector<uint8_t>& image, std::vector<Resource>& resources,
                   std::string& error) {
  PeLayout layout;
  if (!ReadPeLayout(image, layout, error)) return false;
  Section s = SectionAt(image, layout, layout.ResourceSection);
  resources.clear();
  // Only the bytes the file holds: a tree pointing past them is refused.
  uint32_t size = s.VirtualSize != 0 ? std::min(s.RawSize, s.VirtualSize) : s.RawSize;
  // Offsets inside the tree count from the section's raw start, and data RVAs are mapped through
  // its Address.
  TreeReader reader{image, s.RawOffset, size, s.Address, resources, error};
  Resource path;
  return reader.Directory(0, 0, path);
}

bool WriteResources(std::vector<uint8_t>& image, const std::vector<Resource>& resources,
                    std::string& error) {
  PeLayout layout;
  if (!ReadPeLayout(image, layout, error)) return false;
  int index = layout.ResourceSection;
  Section old = SectionAt(image, layout, index);
  // A nonzero size in the certificate table directory means the file carries a signature.
  if (layout.DirectoryCount > DIR_SECURITY && Get32(image, DirectoryEntry(layout, DIR_SECURITY) + 4) != 0) {
    error = "the module is signed: give the module before signing";
    return false;
  }
  // What follows the resources must be the relocations, and nothing any
  // other directory points into.
  for (int i = index + 1; i < layout.SectionCount; i++) {
    Section s = SectionAt(image, layout, i);
    bool relocations = SectionName(image, layout, i) == ".reloc";
    for (uint32_t d = 0; d < layout.DirectoryCount && relocations; d++) {
      if (d == DIR_RELOCATION || d == DIR_SECURITY) continue;
      uint32_t rva = Get32(image, DirectoryEntry(layout, d));
      if (rva != 0 && rva >= s.Address && rva - s.Address < std::max(s.VirtualSize, s.RawSize))
        relocations = false;
    }
    if (!relocations) {
      error = "the module has a section after its resources that cannot be moved (" +
              SectionName(image, layout, i) + ")";
      return false;
    }
  }
  uint8_t rootFields[12] = {};
  // The root's characteristics, time stamp and version are kept when the old section is large
  // enough to hold them.
  if (old.RawSize >= 12) memcpy(rootFields, &image[old.RawOffset], 12);
  std::vector<uint8_t> section = BuildSection(resources, old.Address, rootFields);
  uint32_t size = uint32_t(section.size());
  uint32_t rawSize = AlignUp(size, layout.FileAlignment);
  section.resize(rawSize, 0);

  // The file: everything up to the resources, the new section, then each
  // following section one after another, then whatever lay past the last.
  size_t tailStart = size_t(old.RawOffset) + old.RawSize;
  for (int i = index + 1; i < layout.SectionCount; i++) {
    Section s = SectionAt(image, layout, i);
    if (s.RawSize > 0) tailStart = std::max(tailStart, size_t(s.RawOffset) + s.RawSize);
  }
  // Headers and earlier sections are copied unchanged up to the old resource section's raw offset.
  std::vector<uint8_t> out(image.begin(), image.begin() + old.RawOffset);
  out.insert(out.end(), section.begin(), section.end());
  // The following sections get new RVAs after the new resources, each aligned, e.g. Address
  // 0x5000, size 0x1234 and alignment 0x1000 give 0x7000.
  uint32_t address = AlignUp(old.Address + size, layout.SectionAlignment);
  std::vector<Section> moved;
  for (int i = index + 1; i < layout.SectionCount; i++) {
    Section s = SectionAt(image, layout, i);
    Section n = s;
    n.Address = address;
    // A section with no raw data keeps a raw offset of 0 and adds no bytes.
    n.RawOffset = s.RawSize > 0 ? uint32_t(out.size()) : 0;
    if (s.RawSize > 0) out.insert(out.end(), image.begin() + s.RawOffset, image.begin() + s.RawOffset + s.RawSize);
    // The larger of the virtual and raw sizes sets the span the section takes in memory.
    address = AlignUp(address + std::max(s.VirtualSize, s.RawSize), layout.SectionAlignment);
    moved.push_back(n);
  }
  out.insert(out.end(), image.begin() + tailStart, image.end());

  // The header offsets from layout are reused in out, where the bytes before the old raw offset
  // keep their places.
  size_t table = layout.SectionTable + size_t(index) * SECTION_SIZE;
  Put32(out, table + SEC_VIRTUAL_SIZE, size);
  Put32(out, table + SEC_RAW_SIZE, rawSize);
  for (int i = index + 1; i < layout.SectionCount; i++) {
    Section s = SectionAt(image, layout, i), n = moved[size_t(i - index - 1)];
    size_t at = layout.SectionTable + size_t(i) * SECTION_SIZE;
    Put32(out, at + SEC_ADDRESS, n.Address);
    Put32(out, at + SEC_RAW_OFFSET, n.RawOffset);
    size_t relocation = DirectoryEntry(layout, DIR_RELOCATION);
    if (layout.DirectoryCount > DIR_RELOCATION) {
      // The relocation directory moves with the section that holds it and keeps its offset inside
      // it; the old addresses are read from image.
      uint32_t rva = Get32(image, relocation);
      if (rva != 0 && rva >= s.Address && rva - s.Address < std::max(s.VirtualSize, s.RawSize))
        Put32(out, relocation, rva - s.Address + n.Address);
    }
  }
  // The resource section keeps its RVA, so only the directory's size changes.
  Put32(out, DirectoryEntry(layout, DIR_RESOURCE) + 4, size);
  // address now ends the last moved section, aligned, which becomes the image size.
  Put32(out, layout.OptionalOffset + OPT_IMAGE_SIZE, address);
  uint32_t initialized = Get32(image, layout.OptionalOffset + OPT_INITIALIZED_DATA);
  // Initialized data grows or shrinks by the change in the resource section's raw size.
  Put32(out, layout.OptionalOffset + OPT_INITIALIZED_DATA, initialized - old.RawSize + rawSize);
  size_t checksum = layout.OptionalOffset + OPT_CHECKSUM;
  // The checksum is taken over the finished bytes, with its own field read as zero.
  Put32(out, checksum, PeChecksum(out, checksum));
  image.swap(out);
  error.clear();
  return true;
}

// Adds the file as little-endian 16-bit words, folding the carry back in after each add (0xFFFF +
// 0x0002 gives 0x0002). The checksum field is skipped and an odd last byte is padded with zero.
uint32_t PeChecksum(const std::vector<uint8_t>& image, size_t checksumOffset) {
  uint64_t sum = 0;
  auto byte = [&](size_t i) -> uint32_t {
    bool field = i >= checksumOffset && i < checksumOffset + 4;
    return i < image.size() && !field ? image[i] : 0;
  };
  for (size_t i = 0; i < image.size(); i += 2) {
    uint32_t word = byte(i) | byte(i + 1) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // As the PE checksum defines, the file length is added last.
  return uint32_t(sum + image.size());
}
