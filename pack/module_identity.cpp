/*
 * Rewrites a Windows module's resources so that a package carries its own icon, version
 * information and execution level. ApplyIdentity reads the resource list, then, for each part the
 * request gives, replaces the module's icon group with the images ReadIconFile takes from an .ico
 * file, replaces every version resource with one that BuildVersionResource assembles through
 * WriteNode, and rewrites the manifest's level through SetExecutionLevel. It writes the list into
 * a copy and swaps that in only after the size check, so any failure leaves the caller's module
 * bytes as they were. All numbers in these formats are little-endian, as the Get and Add helpers
 * read and write them.
 */
#include "pack/module_identity.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_reader.h"
#include "platform/strings.h"

namespace {

// Reads a little-endian value; the caller has already checked that the bytes lie inside the
// buffer.
uint16_t Get16(const uint8_t* b) { return uint16_t(b[0] | b[1] << 8); }
uint32_t Get32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
void Add16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Low half first, so 0xFEEF04BD becomes BD 04 EF FE.
void Add32(std::vector<uint8_t>& out, uint32_t v) {
  Add16(out, v & 0xFFFF);
  Add16(out, v >> 16);
}
// Alignment is counted from the start of the whole output, which is where the version blocks need
// it.
void Pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The icon directory's header (reserved, type, count), one directory entry, and a
// BITMAPINFOHEADER.
constexpr size_t ICON_HEADER = 6, ICON_ENTRY = 16, BITMAP_HEADER = 40;

// UTF-8 as UTF-16 units, false when it is not valid UTF-8.
bool Utf16Of(const std::string& text, std::u16string& out) {
  // Each UTF-8 byte yields at most one UTF-16 unit, so size + 1 leaves room for the terminator.
  std::vector<WideChar> wide(text.size() + 1);
  const char* end = Utf8ToWide(text.c_str(), wide.data(), wide.size());
  // The text counts as converted only when the returned pointer is its end; anything stopping
  // earlier gives false.
  if (end != text.c_str() + text.size()) return false;
  out.assign(wide.data());
  return true;
}

// A version block: its length, its value's length, its type, its key, then
// (4-aligned) its value and children. The length counts no padding after it.
struct VersionNode {
  std::u16string Key;
  std::vector<uint8_t> Value;
  // For the fixed-info root this is 52 bytes; for a string such as "1.2" it is 4 units, counting
  // the terminator.
  uint16_t ValueLength = 0;  // in bytes, or in units for a text value
  bool Text = false;
  std::vector<VersionNode> Children;
};

// The length field is reserved, then patched once the children are written. Each child pads before
// itself, so padding between children counts in the parent's length and padding after the last
// does not. For example, Translation: 6 header bytes + 24 for the key and its zero = 30, padded to
// 32, + 4 value bytes = 36. Only 16 bits are stored; BuildVersionResource checks the total.
void WriteNode(const VersionNode& node, std::vector<uint8_t>& out) {
  Pad4(out);
  size_t start = out.size();
  Add16(out, 0);  // length, below
  Add16(out, node.ValueLength);
  Add16(out, node.Text ? 1 : 0);
  for (char16_t unit : node.Key) Add16(out, unit);
  Add16(out, 0);
  Pad4(out);
  out.insert(out.end(), node.Value.begin(), node.Value.end());
  for (const VersionNode& child : node.Children) WriteNode(child, out);
  size_t length = out.size() - start;
  out[start] = uint8_t(length);
  out[start + 1] = uint8_t(length >> 8);
}

const char* const LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

}  // namespace

bool ReadIconFile(const std::vector<uint8_t>& bytes, const std::string& name,
                  std::vector<IconImage>& images, std::string& error) {
  // Prefixes the file's name and returns false, so each check can end with return fail(...).
  auto fail = [&](const char* why) {
    error = name + " is not an icon file: " + why;
    return false;
  };
  // On failure, images may still hold the entries read before it.
  images.clear();
  const uint8_t* b = bytes.data();
  // Reserved word 0 and type 1, the icon type of the .ico format.
  if (bytes.size() < ICON_HEADER || Get16(b) != 0 || Get16(b + 2) != 1)
    return fail("no icon header");
  size_t count = Get16(b + 4);
  if (count == 0) return fail("it holds no image");
  // count is at most 65535, so this product cannot overflow.
  if (ICON_HEADER + ICON_ENTRY * count > bytes.size()) return fail("it is cut short");
  for (size_t i = 0; i < count; i++) {
    const uint8_t* e = b + ICON_HEADER + ICON_ENTRY * i;
    uint32_t size = Get32(e + 8), offset = Get32(e + 12);
    // Compared as size > length - offset after offset has been bounded, so offset + size never
    // overflows. For example, offset 100, size 50 and a 120-byte file fail, since 50 > 20.
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset)
      return fail("an image lies outside the file");
    const uint8_t* image = b + offset;
    // 29 bytes cover the signature, the IHDR length and type, and the 13 IHDR bytes, so reading
    // image[24] and image[25] stays inside the image.
    bool png = size >= 8 + 8 + 13 && memcmp(image, PNG_SIGNATURE, 8) == 0;
    bool bitmap = size >= BITMAP_HEADER && Get32(image) == BITMAP_HEADER;
    if (!png && !bitmap) return fail("an image is neither a bitmap nor a PNG");
    IconImage out;
    // The file entry's last 8 bytes (size and offset) do not carry over; a group entry holds the
    // size and then a 2-byte resource number.
    memcpy(out.Entry, e, 8);  // width, height, colours, reserved, planes, bits
    // The system picks an image by its depth: an entry that leaves the
    // planes and bits at zero (usual for PNG images) gets them from the image.
    if (Get16(e + 6) == 0) {
      uint32_t bits = 0;
      if (bitmap) {
        // The bit count sits at offset 14 of the BITMAPINFOHEADER.
        bits = Get16(image + 14);
      } else {
        // IHDR: bit depth at 24, colour type at 25 (0 grey, 2 RGB, 3 palette,
        // 4 grey and alpha, 6 RGBA).
        static const uint8_t CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};
        uint8_t depth = image[24], type = image[25];
        // For example, palette depth 8 gives 8, RGBA depth 8 gives 32, and RGBA depth 16 gives 64.
        // Types 1 and 5 give 0, and any type of 7 or more gives 32.
        bits = type < 7 ? uint32_t(depth * CHANNELS[type]) : 32;
      }
      out.Entry[4] = 1;
      out.Entry[5] = 0;
      out.Entry[6] = uint8_t(bits);
      out.Entry[7] = uint8_t(bits >> 8);
    }
    // Bytes 12..13 stay zero until ApplyIdentity assigns the image's resource number.
    out.Entry[8] = uint8_t(size);
    out.Entry[9] = uint8_t(size >> 8);
    out.Entry[10] = uint8_t(size >> 16);
    out.Entry[11] = uint8_t(size >> 24);
    out.Data.assign(image, image + size);
    images.push_back(std::move(out));
  }
  return true;
}

bool ParseVersionText(const std::string& text, bool lines,
                      std::vector<std::pair<std::string, std::string>>& pairs, std::string& error) {
  pairs.clear();
  std::vector<std::string> items;
  std::string item;
  // Line mode: a trailing '\r' is stripped, empty and '#' lines are skipped, and backslashes are
  // kept as they are.
  if (lines) {
    for (size_t i = 0; i <= text.size(); i++) {
      if (i == text.size() || text[i] == '\n') {
        if (!item.empty() && item.back() == '\r') item.pop_back();
        if (!item.empty() && item[0] != '#') items.push_back(item);
        item.clear();
      } else {
        item += text[i];
      }
    }
  } else {
    // The loop runs one past the end so that the last item is flushed. Empty items ("a=1,,b=2", a
    // trailing comma, empty text) are kept and then fail as "not KEY=VALUE".
    for (size_t i = 0; i <= text.size(); i++) {
      if (i < text.size() && text[i] == '\\' && i + 1 < text.size() &&
          (text[i + 1] == ',' || text[i + 1] == '\\')) {
        item += text[++i];
      } else if (i == text.size() || text[i] == ',') {
        items.push_back(item);
        item.clear();
      } else {
        item += text[i];
      }
    }
  }
  for (const std::string& entry : items) {
    // The split is at the first '=', so "A=b=c" gives the key A and the value "b=c". The key must
    // not be empty; the value may be.
    size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "not KEY=VALUE: " + entry;
      return false;
    }
    std::string key = entry.substr(0, equals);
    // Keys are compared exactly, including case.
    for (auto& pair : pairs)
      if (pair.first == key) {
        error = "the version key " + key + " is given twice";
        return false;
      }
    pairs.push_back({key, entry.substr(equals + 1)});
  }
  if (pairs.empty()) {
    error = "no KEY=VALUE given";
    return false;
  }
  return true;
}

bool ParseFixedVersion(const std::string& text, uint32_t& high, uint32_t& low) {
  uint32_t parts[4] = {};
  size_t count = 0, i = 0;
  while (true) {
    // Each part must begin with a digit, and a fifth part is refused, so "", ".1", "1..2", "1."
    // and "1.2.3.4.5" all fail.
    if (count == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
      value = value * 10 + uint32_t(text[i] - '0');
      // The check comes before the next multiplication, so the value never overflows; leading
      // zeros are accepted.
      if (value > 0xFFFF) return false;
    }
    parts[count++] = value;
    if (i == text.size()) break;
    if (text[i++] != '.') return false;
  }
  // Missing parts stay 0: "1.2" gives high 0x00010002 and low 0.
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
  return true;
}

bool BuildVersionResource(const std::vector<std::pair<std::string, std::string>>& pairs,
                          std::vector<uint8_t>& resource, std::string& error) {
  // The fixed versions; one given stands in for the other.
  uint32_t file[2] = {}, product[2] = {};
  bool haveFile = false, haveProduct = false;
  for (auto& pair : pairs) {
    bool isFile = pair.first == "FileVersion", isProduct = pair.first == "ProductVersion";
    if (!isFile && !isProduct) continue;
    uint32_t* target = isFile ? file : product;
    if (!ParseFixedVersion(pair.second, target[0], target[1])) {
      error = pair.first + " is not a version of up to four numbers 0..65535 (1.2.3.4): " +
              pair.second;
      return false;
    }
    (isFile ? haveFile : haveProduct) = true;
  }
  // With neither version given, both stay zero.
  if (!haveFile) memcpy(file, product, sizeof(file));
  if (!haveProduct) memcpy(product, file, sizeof(product));

  VersionNode root;
  root.Key = u"VS_VERSION_INFO";
  // The 13 words of VS_FIXEDFILEINFO: signature, structure version 1.0, file and product versions,
  // flags mask and flags, OS, file type, subtype, and a zero date.
  const uint32_t fixed[13] = {0xFEEF04BD, 0x00010000, file[0], file[1], product[0], product[1],
                              0x3F,  // flags mask
                              0,     // flags
                              0x40004,  // NT, Win32
                              1,        // an application
                              0, 0, 0};
  for (uint32_t v : fixed) Add32(root.Value, v);
  root.ValueLength = uint16_t(root.Value.size());

  VersionNode table;
  table.Key = u"040904b0";  // US English, UTF-16
  table.Text = true;
  // Every pair becomes a string in the order given, including FileVersion and ProductVersion.
  for (auto& pair : pairs) {
    VersionNode string;
    string.Text = true;
    std::u16string value;
    if (!Utf16Of(pair.first, string.Key) || !Utf16Of(pair.second, value)) {
      error = "the version text is not UTF-8: " + pair.first;
      return false;
    }
    for (char16_t unit : value) Add16(string.Value, unit);
    Add16(string.Value, 0);
    string.ValueLength = uint16_t(value.size() + 1);
    table.Children.push_back(std::move(string));
  }
  VersionNode strings;
  strings.Key = u"StringFileInfo";
  strings.Text = true;
  strings.Children.push_back(std::move(table));

  VersionNode translation;
  translation.Key = u"Translation";
  // Language 0x0409 and code page 1200 (0x04b0), matching the table's key.
  Add16(translation.Value, 0x0409);
  Add16(translation.Value, 1200);
  translation.ValueLength = 4;
  VersionNode vars;
  vars.Key = u"VarFileInfo";
  vars.Text = true;
  vars.Children.push_back(std::move(translation));

  root.Children.push_back(std::move(strings));
  root.Children.push_back(std::move(vars));
  resource.clear();
  WriteNode(root, resource);
  // The root's 16-bit length field cannot record anything larger.
  if (resource.size() > 0xFFFF) {
    error = "the version information is longer than 64 KB";
    return false;
  }
  return true;
}

bool SetExecutionLevel(const std::string& manifest, const std::string& level,
                       std::string& changed, std::string& error) {
  bool known = false;
  // Level names are matched exactly, including case.
  for (const char* name : LEVELS) known = known || level == name;
  if (!known) {
    error = "not an execution level: " + level + " (asInvoker, highestAvailable, requireAdministrator)";
    return false;
  }
  // Set in advance, so each early false below reports it; it is cleared on success.
  error = "the module's manifest has no requestedExecutionLevel level";
  size_t element = manifest.find("<requestedExecutionLevel");
  if (element == std::string::npos) return false;
  size_t end = manifest.find('>', element);
  if (end == std::string::npos) return false;
  // The attribute "level", not the end of another name such as "uiAccesslevel".
  size_t at = element;
  while (true) {
    // The search is case-sensitive, so the capital "Level" in the element's name never matches.
    // Starting at element + 1 keeps at - 1 inside the string.
    at = manifest.find("level", at + 1);
    if (at == std::string::npos || at >= end) return false;
    char before = manifest[at - 1];
    if (before == ' ' || before == '\t' || before == '\r' || before == '\n') break;
  }
  // Anything between "level" and the first quote, such as '=' or spaces, is skipped unchecked.
  size_t quote = at + 5;
  while (quote < end && manifest[quote] != '"' && manifest[quote] != '\'') quote++;
  if (quote >= end) return false;
  // The closing quote must be the same character as the opening one and must come before the
  // element's '>'.
  size_t close = manifest.find(manifest[quote], quote + 1);
  if (close == std::string::npos || close >= end) return false;
  // Only the text between the quotes changes: level="asInvoker" becomes
  // level="requireAdministrator".
  changed = manifest.substr(0, quote + 1) + level + manifest.substr(close);
  error.clear();
  return true;
}

bool ApplyIdentity(std::vector<uint8_t>& module, const IdentityRequest& request,
                   size_t afterModule, std::string& error) {
  std::vector<Resource> resources;
  if (!ReadResources(module, resources, error)) return false;

  if (!request.Icon.empty()) {
    std::vector<IconImage> images;
    if (!ReadIconFile(request.Icon, request.IconFile, images, error)) return false;
    // The module's group and the images only it uses go; the new images
    // take the lowest free numbers.
    uint16_t language = 0x0409;
    std::vector<uint16_t> dropped, kept;
    for (const Resource& r : resources) {
      if (r.Type.IsName || r.Type.Id != RESOURCE_GROUP_ICON || r.Data.size() < 6) continue;
      bool ours = r.Name == ResourceKey::Number(MODULE_ICON_GROUP);
      if (ours) language = r.Language;
      // A group holds a 6-byte header and then 14-byte entries, each with its number at offset 12;
      // entries running past the data are ignored.
      size_t count = Get16(&r.Data[4]);
      for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= r.Data.size(); i++)
        (ours ? dropped : kept).push_back(Get16(&r.Data[6 + 14 * i + 12]));
    }
    std::vector<Resource> left;
    for (Resource& r : resources) {
      bool group = !r.Type.IsName && r.Type.Id == RESOURCE_GROUP_ICON &&
                   r.Name == ResourceKey::Number(MODULE_ICON_GROUP);
      bool image = !r.Type.IsName && r.Type.Id == RESOURCE_ICON && !r.Name.IsName;
      bool unused = image && std::find(dropped.begin(), dropped.end(), r.Name.Id) != dropped.end() &&
                    std::find(kept.begin(), kept.end(), r.Name.Id) == kept.end();
      if (!group && !unused) left.push_back(std::move(r));
    }
    resources.swap(left);
    Resource group;
    group.Type = ResourceKey::Number(RESOURCE_GROUP_ICON);
    group.Name = ResourceKey::Number(MODULE_ICON_GROUP);
    group.Language = language;
    Add16(group.Data, 0);
    Add16(group.Data, 1);
    Add16(group.Data, uint32_t(images.size()));
    // next only grows, and taken also scans the icons added for earlier images, so each image gets
    // a distinct free number. If 1 and 2 are kept, the new images take 3, 4 and so on.
    uint16_t next = 1;
    for (IconImage& image : images) {
      auto taken = [&resources](uint16_t id) {
        for (const Resource& r : resources)
          if (!r.Type.IsName && r.Type.Id == RESOURCE_ICON && r.Name == ResourceKey::Number(id))
            return true;
        return false;
      };
      while (taken(next)) next++;
      image.Entry[12] = uint8_t(next);
      image.Entry[13] = uint8_t(next >> 8);
      group.Data.insert(group.Data.end(), image.Entry, image.Entry + 14);
      Resource icon;
      icon.Type = ResourceKey::Number(RESOURCE_ICON);
      icon.Name = ResourceKey::Number(next);
      icon.Language = language;
      icon.Data = std::move(image.Data);
      resources.push_back(std::move(icon));
    }
    // The group is added after its images.
    resources.push_back(std::move(group));
  }

  if (!request.Version.empty()) {
    Resource version;
    if (!BuildVersionResource(request.Version, version.Data, error)) return false;
    std::vector<Resource> left;
    // Every version resource goes, whatever its name or language.
    for (Resource& r : resources)
      if (r.Type.IsName || r.Type.Id != RESOURCE_VERSION) left.push_back(std::move(r));
    resources.swap(left);
    version.Type = ResourceKey::Number(RESOURCE_VERSION);
    version.Name = ResourceKey::Number(1);
    version.Language = 0x0409;
    resources.push_back(std::move(version));
  }

  if (!request.ExecutionLevel.empty()) {
    Resource* manifest = nullptr;
    // If several match, the last one in the list is edited.
    for (Resource& r : resources)
      if (!r.Type.IsName && r.Type.Id == RESOURCE_MANIFEST && r.Name == ResourceKey::Number(MODULE_MANIFEST))
        manifest = &r;
    if (manifest == nullptr) {
      error = "the module has no manifest";
      return false;
    }
    std::string text(manifest->Data.begin(), manifest->Data.end()), changed;
    if (!SetExecutionLevel(text, request.ExecutionLevel, changed, error)) return false;
    manifest->Data.assign(changed.begin(), changed.end());
  }

  // The resources are written into a copy, so a failure here or at the size check leaves module
  // untouched.
  std::vector<uint8_t> rebuilt = module;
  if (!WriteResources(rebuilt, resources, error)) return false;
  // The module finds the translation block and the archive by searching
  // only so far into its own file.
  uint64_t marker = uint64_t(rebuilt.size()) + afterModule + MARKER_SIZE;
  if (marker > uint64_t(MARKER_SEARCH_LIMIT)) {
    error = "the module with these resources (" + std::to_string(rebuilt.size()) +
            " bytes) and the translation would push the archive past the " +
            std::to_string(MARKER_SEARCH_LIMIT) + " bytes the module searches: use a smaller icon";
    return false;
  }
  module.swap(rebuilt);
  return true;
}
