/*
 * Checks the translation layer that reads a block of keyed lines and serves translated messages,
 * dialog strings, dialog scaling and a right-to-left flag from it. Each test supplies a block in
 * one of two ways: straight from memory through SetBlock, or by writing a filler module that holds
 * the block at chosen offsets and calling Load. Results are then read through LoadMessage,
 * Translate, DialogScale and RightToLeft. The localizer is one shared object, so TearDown releases
 * it after every test to keep one test's block out of the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/message_ids.h"
#include "crypt/crc32.h"
#include "shell/core/localizer.h"
#include "test_files.h"

namespace {

using test_files::ScratchDir;

// Every block begins with this marker line, and each test block is built as MARKER, a line end,
// then keyed lines.
const std::string MARKER = "***messages**";
// A block placed after this byte sequence in the module is not found, while one placed before it
// still is.
const std::string ARCHIVE_START = "Kiv!\x1A\x07";

// The key of a text as the block writes it.
std::string KeyOf(const std::string& keyed) {
  char key[16];
  // The key is the bitwise inverse of a CRC-32 started from all ones, printed as eight lowercase
  // hex digits; for "sClose" that gives 28968711, which the first test checks.
  snprintf(key, sizeof(key), "%08x", ~Crc32(0xFFFFFFFF, keyed.data(), keyed.size()));
  return key;
}

class LocalizerTest : public testing::Test {
 protected:
  // Release drops whatever block Use or Load installed, so the next test starts from the built-in
  // texts.
  void TearDown() override { ModuleLocalizer().Release(); }
  // Installs a block from memory, skipping the file search that Load performs.
  void Use(const std::string& block) { ModuleLocalizer().SetBlock(block.data(), block.size()); }
  // Writes a module file of filler with text placed at the offsets given.
  std::string Module(std::initializer_list<std::pair<size_t, std::string>> parts,
                     size_t size = 200000) {
    std::string bytes(size, 'x');
    for (const auto& part : parts) {
      // A part that runs past the filler grows the file, padding with 'x', so text placed near the
      // end is written whole.
      if (bytes.size() < part.first + part.second.size())
        bytes.resize(part.first + part.second.size(), 'x');
      bytes.replace(part.first, part.second.size(), part.second);
    }
    // The Written counter gives each call a new file name, so several modules in one test never
    // overwrite one another.
    std::string path = Dir.File("module" + std::to_string(Written++) + ".exe");
    test_files::WriteFile(path, test_files::TextBytes(bytes));
    return path;
  }
  ScratchDir Dir{"shellcore_localizer"};
  int Written = 0;
};

// One block serves four lookups: a message by id, a dialog string, a dialog's scaling pair and the
// right-to-left flag. Its lines end in CRLF, LF or a lone CR, and all three forms are read.
TEST_F(LocalizerTest, KeysOfTheFourKinds) {
  EXPECT_EQ(KeyOf("sClose"), "28968711");
  Use(MARKER + "\r\n28968711=\"Fermer\"\r\n077e53df=\"Installer\"\n3478d231=\"120*110\"\r"
      "50a17ae8=\"RTL\"\r\n");
  EXPECT_STREQ(LoadMessage(MSG_CLOSE), "Fermer");
  char text[1024];
  ModuleLocalizer().Translate("Install", text, sizeof(text), "STARTDLG", TRANSLATE_DIALOG);
  EXPECT_STREQ(text, "Installer");
  // The value 120*110 splits into Horizontal 120 and Vertical 110 with Scaled set; a dialog with
  // no line of its own falls back to 100 and Scaled false.
  DialogScaling scaling = DialogScale("STARTDLG");
  EXPECT_EQ(scaling.Horizontal, 120);
  EXPECT_EQ(scaling.Vertical, 110);
  EXPECT_TRUE(scaling.Scaled);
  scaling = DialogScale("LICENSEDLG");
  EXPECT_EQ(scaling.Horizontal, 100);
  EXPECT_FALSE(scaling.Scaled);
  // The same message in the same buffer is translated in place too.
  strcpy(text, "Close");
  ModuleLocalizer().Translate(text, text, sizeof(text), nullptr, TRANSLATE_MESSAGE);
  EXPECT_STREQ(text, "Fermer");
}

// A value runs to its last quote on the line. Backslash-quote, double backslash, \t and \n are
// decoded, and any other backslash stays. A missing closing quote takes the rest of the line. A
// key in capitals, a space before the equals sign or an unquoted value makes the line skipped, so
// the built-in text remains. A line that does not start with the key is skipped, and later lines
// are still searched past blank lines and a form feed.
TEST_F(LocalizerTest, LineForms) {
  struct Case {
    const char* Block;  // after the marker line
    const char* Close;  // LoadMessage(MSG_CLOSE)
  } cases[] = {
      {"28968711=\"Say \"hi\" \"", "Say \"hi\" "},
      {"28968711=\"a\\\"b\\\\c\\td\\ne\\qf\"", "a\"b\\c\td\ne\\qf"},
      {"28968711=\"\"", ""},
      {"28968711=\"no end", "no end"},
      {"28968711=\"\r\n\"", ""},
      {"2896871A=\"upper\"", "Close"},  // a key in capitals never matches
      {"28968711 =\"space\"", "Close"},
      {"28968711=Fermer", "Close"},
      {"x28968711=\"later\"\r\n\r\n\f28968711=\"found\"", "found"},
  };
  for (const Case& c : cases) {
    Use(MARKER + "\r\n" + c.Block);
    EXPECT_STREQ(LoadMessage(MSG_CLOSE), c.Close) << c.Block;
  }
  // A translation is cut at 255 characters (and at its last quote there).
  Use(MARKER + "\n28968711=\"" + std::string(300, 'f') + "\"");
  EXPECT_EQ(std::string(LoadMessage(MSG_CLOSE)), std::string(255, 'f'));
}

// A translated formatted message replaces the built-in one only when its conversions match; a
// changed count, type, width or an extra %% keeps the English text.
TEST_F(LocalizerTest, MessagesKeepTheirConversions) {
  const std::string extracting = KeyOf("sExtracting %s");
  const std::string summary = KeyOf("sCannot create %s");
  struct Case {
    std::string Line;
    const char* Extracting;
  } cases[] = {
      {extracting + "=\"Extraction de %s\"", "Extraction de %s"},
      {extracting + "=\"%s %s\"", "Extracting %s"},
      {extracting + "=\"Extraction\"", "Extracting %s"},
      {extracting + "=\"Extraction de %d\"", "Extracting %s"},
      {extracting + "=\"Extraction de %-30s\"", "Extracting %s"},
      {extracting + "=\"100%% %s\"", "Extracting %s"},
      {extracting + "=\"%s \"\n" + summary + "=\"%n\"", "%s "},
  };
  for (const Case& c : cases) {
    Use(MARKER + "\n" + c.Line);
    EXPECT_STREQ(LoadMessage(MSG_EXTRACTING), c.Extracting) << c.Line;
  }
  // The %n line shared its block with an accepted line, yet only its own message kept the built-in
  // text, so each message is checked on its own.
  EXPECT_STREQ(LoadMessage(MSG_CANNOT_CREATE), "Cannot create %s");

  struct Pair {
    const char* A;
    const char* B;
    bool Same;
  } pairs[] = {
      {"a %s b %d", "%s x %d", true}, {"%s", "%d", false},        {"%08x", "%08x", true},
      {"%08x", "%8x", false},          {"%%", "%%", true},         {"%% %s", "%s", false},
      {"%", "%", true},                {"plain", "", true},        {"%s", "", false},
      {"%.*s", "%.*s", true},          {"%c%u", "%c%u", true},     {"%s", "%s%", false},
  };
  // SameConversions compares the sequence of conversion specifications with their flags and
  // widths, so %08x and %8x differ, while plain text against the empty string matches.
  for (const Pair& p : pairs) EXPECT_EQ(SameConversions(p.A, p.B), p.Same) << p.A << " | " << p.B;
}

// Per the comment below, reads step 8176 bytes and span 16 more. An offset of 8190 puts the block
// across the end of the first read, and 2*8176+8185 puts it across the end of the third. Each case
// also checks that a failed Load leaves the built-in Close text.
TEST_F(LocalizerTest, BlockSearchInTheModule) {
  const std::string block = MARKER + "\r\n28968711=\"Fermer\"\r\n";
  struct Case {
    const char* What;
    std::string Path;
    bool Found;
  } cases[] = {
      {"no marker", Module({}), false},
      {"near the start", Module({{100, block}}), true},
      {"split across two reads", Module({{8190, block}}), true},
      {"split at the second overlap", Module({{2 * 8176 + 8185, block}}), true},
      {"after the archive marker", Module({{5000, ARCHIVE_START}, {9000, block}}), false},
      {"before the archive marker", Module({{5000, block}, {9000, ARCHIVE_START}}), true},
      // Beyond 64 reads (64 * 8176 + 16 bytes) the search has given up.
      {"too far", Module({{64 * 8176 + 100, block}}, 600000), false},
      {"last read", Module({{63 * 8176 + 100, block}}, 600000), true},
      {"missing file", Dir.File("none.exe"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ModuleLocalizer().Load(c.Path.c_str()), c.Found);
    EXPECT_STREQ(LoadMessage(MSG_CLOSE), c.Found ? "Fermer" : "Close");
    // None of these blocks has a right-to-left line, so the flag stays off whether or not a block
    // was found.
    EXPECT_FALSE(ModuleLocalizer().RightToLeft);
  }
}

// Load succeeds in both cases because the marker is found; only the lookup of the key line misses.
TEST_F(LocalizerTest, BlockEndsAtItsLimitOrAtNul) {
  // A line that starts past 65,536 bytes of block is not part of it.
  std::string filler(65536 - MARKER.size(), 'f');
  std::string beyond = MARKER + "\n" + filler + "\n28968711=\"Fermer\"\n";
  ASSERT_TRUE(ModuleLocalizer().Load(Module({{10, beyond}}).c_str()));
  EXPECT_STREQ(LoadMessage(MSG_CLOSE), "Close");
  // The explicit length 21 keeps the NUL inside the string; without it the literal would end
  // before the NUL and the key line would be missing for a different reason.
  std::string cut = MARKER + std::string("\n\0\n28968711=\"Fermer\"\n", 21);
  ASSERT_TRUE(ModuleLocalizer().Load(Module({{10, cut}}).c_str()));
  EXPECT_STREQ(LoadMessage(MSG_CLOSE), "Close");
}

// Passing true as Load's second argument turns RightToLeft on even when the block says LTR.
TEST_F(LocalizerTest, RightToLeft) {
  std::string path = Module({{10, MARKER + "\n50a17ae8=\"RTL\"\n"}});
  ModuleLocalizer().Load(path.c_str());
  EXPECT_TRUE(ModuleLocalizer().RightToLeft);
  path = Module({{10, MARKER + "\n50a17ae8=\"LTR\"\n"}});
  ModuleLocalizer().Load(path.c_str());
  EXPECT_FALSE(ModuleLocalizer().RightToLeft);
  ModuleLocalizer().Load(path.c_str(), true);
  EXPECT_TRUE(ModuleLocalizer().RightToLeft);
}

// LoadMessage hands out a ring of eight buffers: seven more calls leave the first text intact, and
// the ninth call overall reuses the first one's buffer.
TEST_F(LocalizerTest, EightRotatingBuffers) {
  const char* first = LoadMessage(MSG_CLOSE);
  for (int i = 0; i < 7; i++) LoadMessage(MSG_ERROR);
  EXPECT_STREQ(first, "Close");
  LoadMessage(MSG_ERROR);
  EXPECT_STREQ(first, "Error");
  // An id without text gives the empty text.
  EXPECT_STREQ(LoadMessage(MSG_SEEK_ERROR), "");
}

}  // namespace
