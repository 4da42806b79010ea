// The resource section of a Windows program rebuilt with a package's own
// icon, version resource and execution level: on small PE32 and PE32+
// images assembled here (headers, a code section, a resource section and
// relocations, as a linker lays them out), read back, and checked for what
// the loader relies on: the sections after the resources moved as a whole,
// the directories, the image size and the checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/module_identity.h"
#include "pack/pe_resources.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Get16(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }
void Put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A resource as the fixture's tree holds it: numeric type, name, language.
struct Leaf {
  uint16_t Type, Name, Language;
  Bytes Data;
};

// A resource tree laid out unlike the rebuilt one (each directory followed
// by its subdirectories, depth first; the data entries and data after
// all of them, data only 4-aligned), so that reading is tested on a
// layout of another linker. Type 0 stands for the named type "TXT".
Bytes HandTree(const std::vector<Leaf>& leaves, uint32_t address) {
  std::vector<uint16_t> types;
  for (const Leaf& l : leaves)
    if (std::find(types.begin(), types.end(), l.Type) == types.end()) types.push_back(l.Type);
  std::sort(types.begin(), types.end());  // 0, the named type, first
  Bytes out;
  struct Pending {
    size_t Entry;
    const Leaf* L;
  };
  std::vector<Pending> pending;
  size_t nameAt = 0;
  std::vector<size_t> nameFixups;
  auto directory = [&out](size_t named, size_t ids) {
    size_t at = out.size();
    out.resize(at + 16 + 8 * (named + ids), 0);
    Put16(out, at + 12, uint32_t(named));
    Put16(out, at + 14, uint32_t(ids));
    return at;
  };
  size_t root = directory(types[0] == 0 ? 1 : 0, types[0] == 0 ? types.size() - 1 : types.size());
  for (size_t t = 0; t < types.size(); t++) {
    std::vector<uint16_t> names;
    for (const Leaf& l : leaves)
      if (l.Type == types[t] && std::find(names.begin(), names.end(), l.Name) == names.end())
        names.push_back(l.Name);
    std::sort(names.begin(), names.end());
    if (types[t] == 0) nameFixups.push_back(root + 16 + 8 * t);
    else Put32(out, root + 16 + 8 * t, types[t]);
    size_t typeDir = directory(0, names.size());
    Put32(out, root + 16 + 8 * t + 4, 0x80000000u | uint32_t(typeDir));
    for (size_t n = 0; n < names.size(); n++) {
      std::vector<const Leaf*> langs;
      for (const Leaf& l : leaves)
        if (l.Type == types[t] && l.Name == names[n]) langs.push_back(&l);
      Put32(out, typeDir + 16 + 8 * n, names[n]);
      size_t nameDir = directory(0, langs.size());
      Put32(out, typeDir + 16 + 8 * n + 4, 0x80000000u | uint32_t(nameDir));
      for (size_t g = 0; g < langs.size(); g++) {
        Put32(out, nameDir + 16 + 8 * g, langs[g]->Language);
        pending.push_back({nameDir + 16 + 8 * g, langs[g]});
      }
    }
  }
  nameAt = out.size();
  Put16(out, nameAt, 3);
  for (int i = 0; i < 3; i++) Put16(out, nameAt + 2 + 2 * i, uint8_t("TXT"[i]));
  for (size_t fix : nameFixups) Put32(out, fix, 0x80000000u | uint32_t(nameAt));
  out.resize((out.size() + 3) / 4 * 4);
  std::vector<size_t> entries;
  for (Pending& p : pending) {
    Put32(out, p.Entry + 4, uint32_t(out.size()));
    entries.push_back(out.size());
    out.resize(out.size() + 16, 0);
  }
  for (size_t i = 0; i < pending.size(); i++) {
    Put32(out, entries[i], address + uint32_t(out.size()));
    Put32(out, entries[i] + 4, uint32_t(pending[i].L->Data.size()));
    out.insert(out.end(), pending[i].L->Data.begin(), pending[i].L->Data.end());
    out.resize((out.size() + 3) / 4 * 4);
  }
  return out;
}

const char* const MANIFEST =
    "<?xml version=\"1.0\"?>\n<assembly manifestVersion=\"1.0\">\n"
    "  <trustInfo><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "  </requestedPrivileges></security></trustInfo>\n</assembly>\n";

// A group of two images, 1 and 2, as a resource compiler writes it.
Bytes OldGroup() {
  Bytes g;
  Put16(g, 0, 0);
  Put16(g, 2, 1);
  Put16(g, 4, 2);
  for (uint32_t i = 0; i < 2; i++) {
    size_t e = 6 + 14 * i;
    g.resize(e + 14, 0);
    g[e] = g[e + 1] = uint8_t(16 << i);
    Put16(g, e + 4, 1);
    Put16(g, e + 6, 32);
    Put32(g, e + 8, 8);
    Put16(g, e + 12, i + 1);
  }
  return g;
}

std::vector<Leaf> FixtureLeaves() {
  return {{0, 7, 0x409, Text("a named type's data")},
          {3, 1, 0x409, Text("old icon 1")},
          {3, 2, 0x409, Text("old icon 2")},
          {3, 9, 0x409, Text("an icon of another group")},
          {6, 7, 0x409, Text("strings\x01\x02")},
          {6, 7, 0x407, Text("Zeichenketten")},
          {14, 100, 0x409, OldGroup()},
          {24, 1, 0x409, Text(MANIFEST)}};
}

constexpr uint32_t TEXT_RVA = 0x1000, RSRC_RVA = 0x2000;
const uint8_t RELOCATIONS[12] = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x10, 0x30, 0, 0};

// A PE image: headers, .text, .rsrc with the fixture tree, .reloc (or
// another section in its place), file alignment 0x200, sections 0x1000.
Bytes MakePe(bool plus, const char* last = ".reloc") {
  Bytes pe(0x400, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(pe, 0x3C, 0x80);
  memcpy(&pe[0x80], "PE\0\0", 4);
  Put16(pe, 0x84, plus ? 0x8664 : 0x14C);
  Put16(pe, 0x86, 3);
  size_t optional = 0x98, optionalSize = plus ? 240 : 224;
  Put16(pe, 0x94, uint32_t(optionalSize));
  Put16(pe, optional, plus ? 0x20B : 0x10B);
  Put32(pe, optional + 8, 0x600);   // initialised data: .rsrc and .reloc
  Put32(pe, optional + 16, TEXT_RVA);  // entry point
  Put32(pe, optional + 32, 0x1000);
  Put32(pe, optional + 36, 0x200);
  Put32(pe, optional + 60, 0x400);
  size_t dirs = optional + (plus ? 112 : 96);
  Put32(pe, optional + (plus ? 108 : 92), 16);
  Bytes tree = HandTree(FixtureLeaves(), RSRC_RVA);
  uint32_t treeRaw = uint32_t((tree.size() + 0x1FF) / 0x200 * 0x200);
  uint32_t relocRva = RSRC_RVA + (uint32_t(tree.size()) + 0xFFF) / 0x1000 * 0x1000;
  Put32(pe, dirs + 8 * 2, RSRC_RVA);
  Put32(pe, dirs + 8 * 2 + 4, uint32_t(tree.size()));
  Put32(pe, dirs + 8 * 5, relocRva);
  Put32(pe, dirs + 8 * 5 + 4, sizeof(RELOCATIONS));
  struct {
    const char* Name;
    uint32_t Size, Rva, Raw, Offset;
  } sections[3] = {{".text", 0x20, TEXT_RVA, 0x200, 0x400},
                   {".rsrc", uint32_t(tree.size()), RSRC_RVA, treeRaw, 0x600},
                   {last, sizeof(RELOCATIONS), relocRva, 0x200, 0x600 + treeRaw}};
  size_t table = optional + optionalSize;
  for (int i = 0; i < 3; i++) {
    size_t at = table + 40 * size_t(i);
    memcpy(&pe[at], sections[i].Name, strlen(sections[i].Name));
    Put32(pe, at + 8, sections[i].Size);
    Put32(pe, at + 12, sections[i].Rva);
    Put32(pe, at + 16, sections[i].Raw);
    Put32(pe, at + 20, sections[i].Offset);
  }
  Put32(pe, optional + 56, relocRva + 0x1000);
  pe.resize(0x600, 0xCC);  // the code: int3
  pe.insert(pe.end(), tree.begin(), tree.end());
  pe.resize(0x600 + treeRaw, 0);
  pe.insert(pe.end(), RELOCATIONS, RELOCATIONS + sizeof(RELOCATIONS));
  pe.resize(0x600 + treeRaw + 0x200, 0);
  if (strcmp(last, ".reloc") != 0) Put32(pe, dirs + 8 * 1, relocRva);  // imports in it
  return pe;
}

const Resource* Find(const std::vector<Resource>& all, uint16_t type, uint16_t name,
                     uint16_t language = 0x409) {
  for (const Resource& r : all)
    if (!r.Type.IsName && r.Type.Id == type && r.Name == ResourceKey::Number(name) &&
        r.Language == language)
      return &r;
  return nullptr;
}

// An .ico file of images with the given widths: a 40-byte bitmap header
// (32 bits) and some pixels, or a PNG signature and header when `png`.
Bytes MakeIcon(const std::vector<int>& widths, bool png = false, size_t pixels = 64) {
  Bytes ico;
  Put16(ico, 0, 0);
  Put16(ico, 2, 1);
  Put16(ico, 4, uint32_t(widths.size()));
  ico.resize(6 + 16 * widths.size(), 0);
  for (size_t i = 0; i < widths.size(); i++) {
    Bytes image;
    if (png) {
      image = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
      Put32(image, 16, uint32_t(widths[i]) << 24);  // big-endian width, roughly
      Put32(image, 20, uint32_t(widths[i]) << 24);
      image.push_back(8);  // bit depth
      image.push_back(6);  // RGBA
      image.resize(image.size() + pixels, uint8_t(i));
    } else {
      Put32(image, 0, 40);
      Put32(image, 4, uint32_t(widths[i]));
      Put32(image, 8, uint32_t(2 * widths[i]));
      Put16(image, 12, 1);
      Put16(image, 14, 32);
      image.resize(40 + pixels, uint8_t(0x40 + i));
    }
    size_t e = 6 + 16 * i;
    ico[e] = ico[e + 1] = uint8_t(widths[i] & 0xFF);
    if (!png) {
      Put16(ico, e + 4, 1);
      Put16(ico, e + 6, 32);
    }
    Put32(ico, e + 8, uint32_t(image.size()));
    Put32(ico, e + 12, uint32_t(ico.size()));
    ico.insert(ico.end(), image.begin(), image.end());
  }
  return ico;
}

// The strings of a version resource, found by walking its blocks by their
// lengths (which must nest exactly); the fixed versions from its value.
struct VersionView {
  bool Valid = false;
  uint32_t Fixed[4] = {};
  std::vector<std::pair<std::u16string, std::u16string>> Strings;
  uint32_t Translation = 0;
};

std::u16string KeyAt(const Bytes& b, size_t at, size_t end, size_t& after) {
  std::u16string key;
  while (at + 2 <= end && Get16(b, at) != 0) {
    key += char16_t(Get16(b, at));
    at += 2;
  }
  after = at + 2;
  return key;
}

bool WalkVersion(const Bytes& b, size_t at, size_t end, int depth, VersionView& view) {
  while (at < end) {
    size_t length = Get16(b, at), valueLength = Get16(b, at + 2), type = Get16(b, at + 4);
    if (length < 6 || at + length > end) return false;
    size_t after;
    std::u16string key = KeyAt(b, at + 6, at + length, after);
    size_t value = (after + 3) / 4 * 4;
    if (depth == 0) {
      if (key != u"VS_VERSION_INFO" || valueLength != 52 || Get32(b, value) != 0xFEEF04BD) return false;
      for (int i = 0; i < 4; i++) view.Fixed[i] = Get32(b, value + 8 + 4 * i);
      if (!WalkVersion(b, value + 52, at + length, 1, view)) return false;
    } else if (depth == 1 || (depth == 2 && key == u"040904b0")) {
      if (!WalkVersion(b, value, at + length, depth + 1, view)) return false;
    } else if (key == u"Translation") {
      if (type != 0 || valueLength != 4) return false;
      view.Translation = Get32(b, value);
    } else if (depth == 3) {
      if (type != 1) return false;
      std::u16string text;
      for (size_t i = 0; i + 1 < valueLength; i++) text += char16_t(Get16(b, value + 2 * i));
      if (Get16(b, value + 2 * (valueLength - 1)) != 0) return false;
      view.Strings.push_back({key, text});
    }
    at = (at + length + 3) / 4 * 4;
  }
  return true;
}

VersionView ReadVersion(const Bytes& resource) {
  VersionView view;
  view.Valid = resource.size() >= 6 && Get16(resource, 0) == resource.size() &&
               WalkVersion(resource, 0, resource.size(), 0, view);
  return view;
}

struct Section {
  std::string Name;
  uint32_t Size, Rva, Raw, Offset;
};

std::vector<Section> Sections(const Bytes& pe) {
  PeLayout layout;
  std::string error;
  EXPECT_TRUE(ReadPeLayout(pe, layout, error)) << error;
  std::vector<Section> all;
  for (int i = 0; i < layout.SectionCount; i++) {
    size_t at = layout.SectionTable + 40 * size_t(i);
    all.push_back({std::string(reinterpret_cast<const char*>(&pe[at]), strnlen(reinterpret_cast<const char*>(&pe[at]), 8)),
                   Get32(pe, at + 8), Get32(pe, at + 12), Get32(pe, at + 16), Get32(pe, at + 20)});
  }
  return all;
}

// The RVAs of every data entry of the tree at file offset `base`.
void DataAddresses(const Bytes& pe, size_t base, size_t at, int depth, std::vector<uint32_t>& out) {
  size_t count = Get16(pe, base + at + 12) + Get16(pe, base + at + 14);
  for (size_t i = 0; i < count; i++) {
    uint32_t target = Get32(pe, base + at + 16 + 8 * i + 4);
    if (depth < 2)
      DataAddresses(pe, base, target & 0x7FFFFFFFu, depth + 1, out);
    else
      out.push_back(Get32(pe, base + target));
  }
}

class PeResources : public testing::TestWithParam<bool> {};

TEST_P(PeResources, ReadsAnotherLinkersTree) {
  Bytes pe = MakePe(GetParam());
  std::vector<Resource> all;
  std::string error;
  ASSERT_TRUE(ReadResources(pe, all, error)) << error;
  std::vector<Leaf> expected = FixtureLeaves();
  ASSERT_EQ(all.size(), expected.size());
  for (const Leaf& leaf : expected) {
    const Resource* found = nullptr;
    for (const Resource& r : all) {
      bool type = leaf.Type == 0 ? r.Type.IsName && r.Type.Name == u"TXT" : r.Type == ResourceKey::Number(leaf.Type);
      if (type && r.Name == ResourceKey::Number(leaf.Name) && r.Language == leaf.Language) found = &r;
    }
    ASSERT_NE(found, nullptr) << leaf.Type << "/" << leaf.Name << "/" << leaf.Language;
    EXPECT_EQ(found->Data, leaf.Data);
  }
}

// Everything at once: icon, version, level. The result parses back with
// the new resources and every other one as it was; the sections after the
// resources moved as a whole and the headers say where.
TEST_P(PeResources, RebuildsWithTheAuthorsIdentity) {
  Bytes pe = MakePe(GetParam());
  std::vector<Resource> before;
  std::string error;
  ASSERT_TRUE(ReadResources(pe, before, error));
  // An icon large enough to make the section grow past its next 4 KB page.
  Bytes ico = MakeIcon({16, 32, 48, 256}, false, 3000);
  IdentityRequest request;
  request.IconFile = "own.ico";
  request.Icon = ico;
  ASSERT_TRUE(ParseVersionText("CompanyName=Ombrel\\, Ltd,FileVersion=1.2.3.4,ProductVersion=5.6,"
                               "ProductName=Grüße",
                               false, request.Version, error))
      << error;
  request.ExecutionLevel = "requireAdministrator";
  Bytes rebuilt = pe;
  ASSERT_TRUE(ApplyIdentity(rebuilt, request, 0, error)) << error;

  std::vector<Resource> after;
  ASSERT_TRUE(ReadResources(rebuilt, after, error)) << error;
  // The group lists the four images by numbers that hold them, in order.
  const Resource* group = Find(after, RESOURCE_GROUP_ICON, MODULE_ICON_GROUP);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(Get16(group->Data, 4), 4u);
  ASSERT_EQ(group->Data.size(), 6u + 4 * 14);
  for (uint32_t i = 0; i < 4; i++) {
    size_t e = 6 + 14 * i, source = 6 + 16 * i;
    EXPECT_TRUE(std::equal(ico.begin() + long(source), ico.begin() + long(source) + 12, group->Data.begin() + long(e)));
    const Resource* image = Find(after, RESOURCE_ICON, uint16_t(Get16(group->Data, e + 12)));
    ASSERT_NE(image, nullptr);
    uint32_t offset = Get32(ico, source + 12), size = Get32(ico, source + 8);
    EXPECT_EQ(image->Data, Bytes(ico.begin() + offset, ico.begin() + offset + size));
  }
  // The old group's images are gone; the other group's image, the strings
  // in both languages, the named type and the rest are as they were.
  for (const Resource& old : before) {
    bool replaced = (old.Type == ResourceKey::Number(RESOURCE_ICON) && old.Name.Id <= 2) ||
                    old.Type == ResourceKey::Number(RESOURCE_GROUP_ICON) ||
                    old.Type == ResourceKey::Number(RESOURCE_MANIFEST);
    if (replaced) continue;
    bool kept = false;
    for (const Resource& r : after)
      kept = kept || (r.Type == old.Type && r.Name == old.Name && r.Language == old.Language && r.Data == old.Data);
    EXPECT_TRUE(kept) << "resource " << old.Type.Id << "/" << old.Name.Id << " changed";
  }
  size_t icons = 0;
  for (const Resource& r : after) icons += r.Type == ResourceKey::Number(RESOURCE_ICON) ? 1 : 0;
  EXPECT_EQ(icons, 5u);  // four new, the other group's one
  // The manifest: only the level changed.
  const Resource* manifest = Find(after, RESOURCE_MANIFEST, 1);
  ASSERT_NE(manifest, nullptr);
  std::string expected = MANIFEST;
  expected.replace(expected.find("asInvoker"), 9, "requireAdministrator");
  EXPECT_EQ(std::string(manifest->Data.begin(), manifest->Data.end()), expected);
  // The version resource.
  const Resource* version = Find(after, RESOURCE_VERSION, 1);
  ASSERT_NE(version, nullptr);
  VersionView view = ReadVersion(version->Data);
  ASSERT_TRUE(view.Valid);
  EXPECT_EQ(view.Fixed[0], 0x00010002u);
  EXPECT_EQ(view.Fixed[1], 0x00030004u);
  EXPECT_EQ(view.Fixed[2], 0x00050006u);
  EXPECT_EQ(view.Fixed[3], 0u);
  EXPECT_EQ(view.Translation, 0x04B00409u);
  std::vector<std::pair<std::u16string, std::u16string>> strings = {
      {u"CompanyName", u"Ombrel, Ltd"}, {u"FileVersion", u"1.2.3.4"},
      {u"ProductVersion", u"5.6"}, {u"ProductName", u"Grüße"}};
  EXPECT_EQ(view.Strings, strings);

  // Layout: .text untouched, .rsrc in its place and grown, .reloc moved
  // whole to the next page after it, the directories and sizes following.
  std::vector<Section> old = Sections(pe), now = Sections(rebuilt);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_TRUE(std::equal(pe.begin() + 0x400, pe.begin() + 0x600, rebuilt.begin() + 0x400));
  EXPECT_EQ(now[1].Rva, old[1].Rva);
  EXPECT_EQ(now[1].Offset, old[1].Offset);
  EXPECT_GT(now[1].Size, 0x1000u);
  EXPECT_EQ(now[1].Raw % 0x200, 0u);
  EXPECT_EQ(now[2].Rva, (now[1].Rva + now[1].Size + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_GT(now[2].Rva, old[2].Rva);
  EXPECT_EQ(now[2].Offset, now[1].Offset + now[1].Raw);
  EXPECT_TRUE(std::equal(RELOCATIONS, RELOCATIONS + sizeof(RELOCATIONS), rebuilt.begin() + now[2].Offset));
  EXPECT_EQ(rebuilt.size(), size_t(now[2].Offset) + now[2].Raw);
  PeLayout layout;
  ASSERT_TRUE(ReadPeLayout(rebuilt, layout, error));
  EXPECT_EQ(Get32(rebuilt, layout.DirectoryOffset + 8 * 2), RSRC_RVA);
  EXPECT_EQ(Get32(rebuilt, layout.DirectoryOffset + 8 * 2 + 4), now[1].Size);
  EXPECT_EQ(Get32(rebuilt, layout.DirectoryOffset + 8 * 5), now[2].Rva);
  EXPECT_EQ(Get32(rebuilt, layout.DirectoryOffset + 8 * 5 + 4), sizeof(RELOCATIONS));
  EXPECT_EQ(Get32(rebuilt, layout.OptionalOffset + 56), now[2].Rva + 0x1000);  // image size
  EXPECT_EQ(Get32(rebuilt, layout.OptionalOffset + 8), now[1].Raw + now[2].Raw);
  EXPECT_EQ(Get32(rebuilt, layout.OptionalOffset + 64), PeChecksum(rebuilt, layout.OptionalOffset + 64));
  EXPECT_NE(Get32(rebuilt, layout.OptionalOffset + 64), 0u);
  // Each resource's data starts 8-aligned.
  std::vector<uint32_t> addresses;
  DataAddresses(rebuilt, now[1].Offset, 0, 0, addresses);
  EXPECT_EQ(addresses.size(), after.size());
  for (uint32_t address : addresses) EXPECT_EQ(address % 8, 0u) << std::hex << address;
}

// Only the manifest: the section keeps its size class and nothing moves
// but what must; a second rebuild of the result gives the same bytes.
TEST_P(PeResources, RebuildIsStable) {
  Bytes pe = MakePe(GetParam());
  IdentityRequest request;
  request.ExecutionLevel = "highestAvailable";
  std::string error;
  Bytes once = pe;
  ASSERT_TRUE(ApplyIdentity(once, request, 0, error)) << error;
  Bytes twice = once;
  ASSERT_TRUE(ApplyIdentity(twice, request, 0, error)) << error;
  EXPECT_EQ(once, twice);
  std::vector<Section> old = Sections(pe), now = Sections(once);
  EXPECT_EQ(now[2].Rva, old[2].Rva);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeResources, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pe32Plus" : "Pe32";
                         });

TEST(PeResourcesRefused, ModulesThatCannotBeRebuilt) {
  Bytes notPe = Text("#!/bin/sh\necho this is no Windows program\n");
  Bytes cut = MakePe(false);
  cut.resize(0x100);
  Bytes noResources = MakePe(false);
  Put32(noResources, 0x98 + 96 + 8 * 2, 0);
  Bytes sectionAfter = MakePe(false, ".idata");
  Bytes signedPe = MakePe(true);
  Put32(signedPe, 0x98 + 112 + 8 * 4, 0x800);
  Put32(signedPe, 0x98 + 112 + 8 * 4 + 4, 0x100);
  Bytes outside = MakePe(false);
  // The first type's directory offset pointed past the section.
  Put32(outside, 0x600 + 16 + 4, 0x80000000u | 0x7FF0);
  struct {
    const char* What;
    Bytes Module;
    const char* Message;
  } cases[] = {
      {"not a PE", notPe, "not a Windows program"},
      {"cut headers", cut, "not a Windows program"},
      {"no resources", noResources, "no resource section"},
      {"a section after the resources other code points into", sectionAfter, "cannot be moved (.idata)"},
      {"signed", signedPe, "signed"},
      {"a tree pointing outside", outside, "outside the resource section"},
  };
  for (auto& c : cases) {
    IdentityRequest request;
    request.ExecutionLevel = "asInvoker";
    Bytes module = c.Module;
    std::string error;
    EXPECT_FALSE(ApplyIdentity(module, request, 0, error)) << c.What;
    EXPECT_NE(error.find(c.Message), std::string::npos) << c.What << ": " << error;
    EXPECT_EQ(module, c.Module) << c.What;
  }
}

TEST(PeResourcesRefused, IconFilesThatAreNone) {
  Bytes good = MakeIcon({16, 32});
  auto with = [&good](size_t at, uint32_t value, int width) {
    Bytes b = good;
    if (width == 2) Put16(b, at, value);
    else Put32(b, at, value);
    return b;
  };
  struct {
    const char* What;
    Bytes File;
    const char* Why;
  } cases[] = {
      {"empty", {}, "no icon header"},
      {"a bitmap file", Text("BM6\0\0\0\0\0\0\0"), "no icon header"},
      {"a cursor", with(2, 2, 2), "no icon header"},
      {"reserved not zero", with(0, 1, 2), "no icon header"},
      {"no images", with(4, 0, 2), "holds no image"},
      {"directory cut short", Bytes(good.begin(), good.begin() + 20), "cut short"},
      {"image past the end", with(6 + 12, uint32_t(good.size()) - 10, 4), "outside the file"},
      {"image size zero", with(6 + 16 + 8, 0, 4), "outside the file"},
      {"offset wraps around", with(6 + 12, 0xFFFFFFF0u, 4), "outside the file"},
      {"file cut in an image", Bytes(good.begin(), good.end() - 1), "outside the file"},
      {"image neither bitmap nor PNG", with(6 + 32, 0x12345678, 4), "neither a bitmap nor a PNG"},
  };
  for (auto& c : cases) {
    std::vector<IconImage> images;
    std::string error;
    EXPECT_FALSE(ReadIconFile(c.File, "bad.ico", images, error)) << c.What;
    EXPECT_NE(error.find("bad.ico is not an icon file: "), std::string::npos) << c.What << ": " << error;
    EXPECT_NE(error.find(c.Why), std::string::npos) << c.What << ": " << error;
  }
  // And through the whole rebuild: the module stays as it was.
  Bytes module = MakePe(false), original = module;
  IdentityRequest request;
  request.IconFile = "bad.ico";
  request.Icon = with(4, 0, 2);
  std::string error;
  EXPECT_FALSE(ApplyIdentity(module, request, 0, error));
  EXPECT_EQ(module, original);
}

// PNG images keep their entry's size and get the depth the entry left out
// from the PNG's header; bitmaps with a depth keep it.
TEST(PeResourcesIcon, DepthOfEntriesThatLeaveItOut) {
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ReadIconFile(MakeIcon({0, 48}, true), "png.ico", images, error)) << error;
  ASSERT_EQ(images.size(), 2u);
  for (const IconImage& image : images) {
    EXPECT_EQ(image.Entry[4] | image.Entry[5] << 8, 1);   // planes
    EXPECT_EQ(image.Entry[6] | image.Entry[7] << 8, 32);  // 8 bits x RGBA
    EXPECT_EQ(uint32_t(image.Entry[8] | image.Entry[9] << 8), image.Data.size());
  }
  EXPECT_EQ(images[0].Entry[0], 0);  // 256 pixels wide
}

TEST(PeResourcesVersion, TextForms) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct {
    const char* Text;
    bool Lines;
    Pairs Expected;  // empty: refused
  } cases[] = {
      {"CompanyName=A,ProductName=B", false, {{"CompanyName", "A"}, {"ProductName", "B"}}},
      {"LegalCopyright=(c) 2026\\, Ombrel,Comments=a\\\\b", false,
       {{"LegalCopyright", "(c) 2026, Ombrel"}, {"Comments", "a\\b"}}},
      {"Comments=x=y", false, {{"Comments", "x=y"}}},
      {"Comments=", false, {{"Comments", ""}}},
      {"# a comment\r\nCompanyName=A, B\\, C\r\n\r\nFileVersion=1.0\n", true,
       {{"CompanyName", "A, B\\, C"}, {"FileVersion", "1.0"}}},
      {"CompanyName", false, {}},
      {"=value", false, {}},
      {"A=1,,B=2", false, {}},
      {"A=1,A=2", false, {}},
      {"", false, {}},
      {"# only a comment\n", true, {}},
  };
  for (auto& c : cases) {
    Pairs pairs;
    std::string error;
    bool ok = ParseVersionText(c.Text, c.Lines, pairs, error);
    EXPECT_EQ(ok, !c.Expected.empty()) << c.Text << ": " << error;
    if (ok) {
      EXPECT_EQ(pairs, c.Expected) << c.Text;
    }
  }
}

TEST(PeResourcesVersion, FixedNumbers) {
  struct {
    const char* Text;
    bool Ok;
    uint32_t High, Low;
  } cases[] = {
      {"1.2.3.4", true, 0x00010002, 0x00030004}, {"7", true, 0x00070000, 0},
      {"65535.0.1", true, 0xFFFF0000, 0x00010000}, {"65536", false, 0, 0},
      {"1.x", false, 0, 0},  {"1..2", false, 0, 0}, {"1.2.3.4.5", false, 0, 0},
      {"", false, 0, 0},     {"1.", false, 0, 0},   {" 1", false, 0, 0},
      {"v1.0", false, 0, 0}, {"99999999999", false, 0, 0},
  };
  for (auto& c : cases) {
    uint32_t high = 0, low = 0;
    EXPECT_EQ(ParseFixedVersion(c.Text, high, low), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(high, c.High) << c.Text;
      EXPECT_EQ(low, c.Low) << c.Text;
    }
  }
  // A FileVersion that is no version stops the rebuild with its text.
  std::vector<uint8_t> resource;
  std::string error;
  EXPECT_FALSE(BuildVersionResource({{"FileVersion", "1.0 beta"}}, resource, error));
  EXPECT_NE(error.find("1.0 beta"), std::string::npos) << error;
  // One version stands in for the other.
  ASSERT_TRUE(BuildVersionResource({{"ProductVersion", "3.1"}}, resource, error));
  VersionView view = ReadVersion(resource);
  ASSERT_TRUE(view.Valid);
  EXPECT_EQ(view.Fixed[0], 0x00030001u);
  EXPECT_EQ(view.Fixed[2], 0x00030001u);
}

TEST(PeResourcesManifest, LevelReplacedEverythingElseKept) {
  struct {
    const char* Manifest;
    const char* Level;
    const char* Expected;  // nullptr: refused
  } cases[] = {
      {"<r><requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/></r>", "requireAdministrator",
       "<r><requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/></r>"},
      {"<r><requestedExecutionLevel uiAccess='false'\n  level = 'asInvoker'/></r>", "highestAvailable",
       "<r><requestedExecutionLevel uiAccess='false'\n  level = 'highestAvailable'/></r>"},
      {"<r><requestedExecutionLevel xlevel=\"a\" level=\"asInvoker\"/></r>", "asInvoker",
       "<r><requestedExecutionLevel xlevel=\"a\" level=\"asInvoker\"/></r>"},
      {"<r><requestedPrivileges/></r>", "asInvoker", nullptr},
      {"<r><requestedExecutionLevel uiAccess=\"false\"/><x level=\"a\"/></r>", "asInvoker", nullptr},
      {"<r><requestedExecutionLevel level=\"asInvoker\"/></r>", "administrator", nullptr},
  };
  for (auto& c : cases) {
    std::string changed, error;
    bool ok = SetExecutionLevel(c.Manifest, c.Level, changed, error);
    EXPECT_EQ(ok, c.Expected != nullptr) << c.Manifest << ": " << error;
    if (ok) {
      EXPECT_EQ(changed, c.Expected);
    }
  }
}

// The archive follows the module (and the translation block): a module
// made larger than the window the module searches for its marker is
// refused, one that fits is taken.
TEST(PeResourcesRefused, ModuleThatOutgrowsTheMarkerSearch) {
  std::string error;
  for (size_t translation : {size_t(0), size_t(60000)}) {
    Bytes module = MakePe(true), original = module;
    IdentityRequest request;
    request.IconFile = "huge.ico";
    request.Icon = MakeIcon({0}, true, size_t(MARKER_SEARCH_LIMIT) - 40000 - translation);
    EXPECT_TRUE(ApplyIdentity(module, request, translation, error)) << error;
    EXPECT_LE(int64_t(module.size() + translation + MARKER_SIZE), MARKER_SEARCH_LIMIT);
    module = original;
    request.Icon = MakeIcon({0}, true, size_t(MARKER_SEARCH_LIMIT) - translation);
    EXPECT_FALSE(ApplyIdentity(module, request, translation, error));
    EXPECT_NE(error.find("bytes the module searches"), std::string::npos) << error;
    EXPECT_EQ(module, original);
  }
}

TEST(PeResourcesChecksum, KnownSums) {
  struct {
    Bytes File;
    size_t Field;
    uint32_t Sum;
  } cases[] = {
      {{0x01, 0x02, 0x03}, 100, 0x0201 + 0x0003 + 3},        // an odd byte counts as a low byte
      {{0xFF, 0xFF, 0x02, 0x00}, 100, 0x0002 + 4},           // the carry comes round
      {{0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x20, 0x00}, 2, 0x0030 + 8},  // the field counts as zero
  };
  for (auto& c : cases) EXPECT_EQ(PeChecksum(c.File, c.Field), c.Sum);
}

}  // namespace
