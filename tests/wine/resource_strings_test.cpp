// The module's string table (resources/kivsfx.rc) and the texts the module
// shows (shell/core/messages.cpp) are two copies of one table: they must
// say the same for every id, and have the same ids.
#include <windows.h>

#include <gtest/gtest.h>

#include "shell/core/messages.h"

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
    EXPECT_NE(FindResourceA(module, name, MAKEINTRESOURCEA(5)), nullptr) << name;
  EXPECT_NE(LoadIconA(module, MAKEINTRESOURCEA(100)), nullptr);
  EXPECT_NE(LoadBitmapA(module, MAKEINTRESOURCEA(101)), nullptr);
  EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)), nullptr);
}
