// The module's string table (resources/kivsfx.rc) and the texts the module
// shows (shell/core/messages.cpp) are two copies of one table: they must
// say the same for every id, and have the same ids.
#include <windows.h>

#include <gtest/gtest.h>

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
