// The module's string table (resources/kivsfx.rc) and the texts the module
// shows (shell/core/messages.cpp) are two copies of one table: they must
// say the same for every id, and have the same ids.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/dialog_texts.h"
#include "shell/core/messages.h"
#include "shell/win32/resource_ids.h"

TEST(ModuleResources, StringTableMatchesTheMessages) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  for (int id = 100; id <= 155; id++) {
    char loaded[1024] = {};
    int length = LoadStringA(module, UINT(id), loaded, sizeof(loaded));
    EXPECT_STREQ(MessageText(id), length > 0 ? loaded : "") << "message " << id;
  }
}

TEST(ModuleResources, TemplatesAndArtworkArePresent) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  for (const char* name :
       {"STARTDLG", "LICENSEDLG", "REPLACEFILEDLG", "RENAMEDLG", "GETPASSWORD1", "ASKNEXTVOL"})
    EXPECT_NE(FindResourceA(module, name, RT_DIALOG), nullptr) << name;
  EXPECT_NE(LoadIconA(module, MAKEINTRESOURCEA(ICON_MODULE)), nullptr);
  EXPECT_NE(LoadBitmapA(module, MAKEINTRESOURCEA(BITMAP_SIDE)), nullptr);
  EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(MANIFEST_MODULE), RT_MANIFEST), nullptr);
}

namespace {

// A name or ordinal field of a dialog template (0: none, 0xFFFF and a
// number: an ordinal, else a zero-ended UTF-16 string); at is moved past it
// and the string's text (ASCII; the English texts are) returned.
std::string TemplateString(const WORD*& at) {
  std::string text;
  if (*at == 0xFFFF) {
    at += 2;
    return text;
  }
  for (; *at != 0; at++) text += *at < 0x80 ? char(*at) : '?';
  at++;
  return text;
}

// The caption and the control texts of a DIALOG template (not DIALOGEX:
// windres writes the .rc's DIALOG statements in the old form), non-empty
// ones only, in the template's order.
std::vector<std::string> TemplateTexts(const void* resource) {
  std::vector<std::string> texts;
  const DLGTEMPLATE* header = static_cast<const DLGTEMPLATE*>(resource);
  const WORD* at = reinterpret_cast<const WORD*>(header + 1);
  TemplateString(at);  // menu
  TemplateString(at);  // class
  std::string caption = TemplateString(at);
  if (!caption.empty()) texts.push_back(caption);
  if (header->style & DS_SETFONT) {
    at++;  // point size
    TemplateString(at);
  }
  for (int i = 0; i < header->cdit; i++) {
    // Each item starts on a DWORD boundary.
    at = reinterpret_cast<const WORD*>((reinterpret_cast<uintptr_t>(at) + 3) & ~uintptr_t(3));
    at = reinterpret_cast<const WORD*>(reinterpret_cast<const DLGITEMTEMPLATE*>(at) + 1);
    TemplateString(at);  // class
    std::string text = TemplateString(at);
    if (!text.empty()) texts.push_back(text);
    WORD extra = *at++;
    at = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(at) + extra);
  }
  return texts;
}

}  // namespace

// kivpack keys translations of dialog texts with its own table of them
// (shell/core/dialog_texts.cpp): it must hold the templates' texts exactly.
TEST(ModuleResources, DialogTextTableMatchesTheTemplates) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  size_t tableTexts = 0;
  for (size_t t = 0; t < DIALOG_TEMPLATE_COUNT; t++) {
    const char* name = DIALOG_TEMPLATES[t];
    HRSRC found = FindResourceA(module, name, RT_DIALOG);
    ASSERT_NE(found, nullptr) << name;
    const DLGTEMPLATE* header = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(header, nullptr) << name;
    ASSERT_NE(reinterpret_cast<const WORD*>(header)[1], 0xFFFF) << name << " is a DIALOGEX";
    std::vector<std::string> table;
    for (size_t i = 0; i < DIALOG_TEXT_COUNT; i++)
      if (std::string(DIALOG_TEXTS[i].Template) == name) table.push_back(DIALOG_TEXTS[i].Text);
    tableTexts += table.size();
    EXPECT_EQ(TemplateTexts(header), table) << name;
  }
  // Every entry of the table belongs to one of the templates.
  EXPECT_EQ(tableTexts, DIALOG_TEXT_COUNT);
}
