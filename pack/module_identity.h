// A package's own identity in its copy of the Windows module: the author's
// icon in place of the module's, a version resource, and the execution
// level the manifest asks for. Each is optional; with none given the module
// is not touched at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/pe_resources.h"

// The module's icon group (the dialog loads it by this number).
constexpr uint16_t MODULE_ICON_GROUP = 100;
constexpr uint16_t MODULE_MANIFEST = 1;

struct IdentityRequest {
  // The .ico file's bytes and its name for messages; empty: keep the icon.
  std::string IconFile;
  std::vector<uint8_t> Icon;
  // KEY=VALUE pairs (see ParseVersionText); empty: no version resource.
  std::vector<std::pair<std::string, std::string>> Version;
  // asInvoker, highestAvailable or requireAdministrator; empty: as it is.
  std::string ExecutionLevel;
};

// One image of an icon file: its directory entry as an icon group holds
// it (14 bytes, the last two the image's resource number) and its bytes.
struct IconImage {
  uint8_t Entry[14] = {};
  std::vector<uint8_t> Data;
};

// The images of an .ico file; false with a message naming `name` when the
// bytes are not an icon file (header, no images, an image outside the file
// or not a bitmap nor a PNG).
bool ReadIconFile(const std::vector<uint8_t>& bytes, const std::string& name,
                  std::vector<IconImage>& images, std::string& error);

// --version-info's text: "KEY=VALUE,KEY=VALUE" with "\," for a comma and
// "\\" for a backslash in a value; or, when `lines` is set, the contents of
// a file of KEY=VALUE lines taken literally (empty lines and lines starting
// with '#' skipped). Values are UTF-8.
bool ParseVersionText(const std::string& text, bool lines,
                      std::vector<std::pair<std::string, std::string>>& pairs, std::string& error);

// "1.2.3.4" (1 to 4 numbers of 0..65535, missing ones 0) as the two 32-bit
// halves of a fixed version.
bool ParseFixedVersion(const std::string& text, uint32_t& high, uint32_t& low);

// The RT_VERSION resource for these strings (US English, Unicode).
bool BuildVersionResource(const std::vector<std::pair<std::string, std::string>>& pairs,
                          std::vector<uint8_t>& resource, std::string& error);

// The manifest with the level attribute of requestedExecutionLevel set to
// `level`, everything else kept.
bool SetExecutionLevel(const std::string& manifest, const std::string& level,
                       std::string& changed, std::string& error);

// Applies the request to the module's bytes. `afterModule` is what the
// package puts between the module and the archive (the translation block):
// the archive's marker must stay inside the window the module searches.
bool ApplyIdentity(std::vector<uint8_t>& module, const IdentityRequest& request,
                   size_t afterModule, std::string& error);
