// The translation file compiler: what it writes is read back by the
// module's own Localizer, so a key or an escape that the module reads
// otherwise fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/message_ids.h"
#include "shell/core/dialog_texts.h"
#include "shell/core/localizer.h"
#include "shell/core/messages.h"
#include "shell/core/translation_file.h"

namespace {

// Fixture around the one module-wide localizer: Load builds a file and hands its block to
// ModuleLocalizer, Dialog reads translations back from it, and TearDown releases it after each
// test so no block carries over into the next test.
class TranslationFileTest : public testing::Test {
 protected:
  void TearDown() override { ModuleLocalizer().Release(); }

  // Builds the file and loads the block into the module's localizer.
  TranslationBuild Load(const std::string& file) {
    // A clean build is expected; on failure the first error's text is shown, and the block is
    // still handed to SetBlock.
    TranslationBuild build = BuildTranslation(file);
    EXPECT_TRUE(build.Errors.empty()) << (build.Errors.empty() ? "" : build.Errors[0].Text);
    ModuleLocalizer().SetBlock(build.Block.data(), build.Block.size());
    return build;
  }
  // Asks the shared localizer for text as an item of the dialog templateName; the 1024-byte buffer
  // bounds the result, which is returned up to its terminator.
  static std::string Dialog(const char* text, const char* templateName) {
    char out[1024];
    ModuleLocalizer().Translate(text, out, sizeof(out), templateName, TRANSLATE_DIALOG);
    return out;
  }
};

// An unprefixed line serves every dialog that shows the text, a "TEMPLATE:" line overrides it for
// that dialog alone, and a "message:" line reaches LoadMessage rather than any dialog.
TEST_F(TranslationFileTest, OneLineServesEveryPlaceAndAContextLineWins) {
  Load("# German\n"
       "codepage = 1252\n"
       "Cancel = Abbrechen\n"
       "STARTDLG: Cancel = Abbruch\n"
       "Close = Schlie\xC3\x9F" "en\n"
       "message: Error = Fehler\n"
       "OK = OK!\n");
  // STARTDLG takes the context line's Abbruch, while the three other dialogs take the plain line's
  // Abbrechen.
  EXPECT_EQ(Dialog("Cancel", "STARTDLG"), "Abbruch");
  for (const char* name : {"RENAMEDLG", "GETPASSWORD1", "ASKNEXTVOL"})
    EXPECT_EQ(Dialog("Cancel", name), "Abbrechen") << name;
  // A dialog that does not show the text has no key for it.
  EXPECT_EQ(Dialog("Cancel", "LICENSEDLG"), "Cancel");
  // The translation need not resemble its key: "OK" may become "OK!".
  EXPECT_EQ(Dialog("OK", "ASKNEXTVOL"), "OK!");
  // Windows-1252: the sharp s is the byte 0xDF.
  EXPECT_STREQ(LoadMessage(MSG_CLOSE), "Schlie\xDF" "en");
  // Id 126 is the English "Error", translated through its "message:" line.
  EXPECT_STREQ(LoadMessage(126), "Fehler");
  // A message's text is no dialog text.
  EXPECT_EQ(Dialog("Close", "STARTDLG"), "Close");
}

TEST_F(TranslationFileTest, EscapesAndQuotesComeBackAsWritten) {
  struct Case {
    const char* Line;        // in the file, after the English text
    const char* Translated;  // what the module shows
  } cases[] = {
      {"Fehler\\nbeim Vorgang", "Fehler\nbeim Vorgang"},
      {"Sagen \"Hallo\" bitte", "Sagen \"Hallo\" bitte"},
      {"C:\\\\Programme", "C:\\Programme"},
      {"a\\tb", "a\tb"},
      {"x \\= y = z", "x = y = z"},
      {"\"", "\""},
      {"", ""},
  };
  // Every case builds and loads a fresh block before message 127 is read.
  for (const Case& c : cases) {
    // Message 127 holds a line feed itself: written \n in the file.
    Load(std::string("Errors encountered while performing the operation\\nLook at the information "
                     "window for more details = ") + c.Line + "\n");
    EXPECT_STREQ(LoadMessage(127), c.Translated) << c.Line;
  }
}

// Size lines scale one template each, with spaces around '*' allowed; a template without one
// reports Scaled false.
TEST_F(TranslationFileTest, SizeAndDirectionLines) {
  Load("STARTDLG size = 120*110\nLICENSEDLG size = 90 * 95\ndirection = rtl\n");
  DialogScaling scale = DialogScale("STARTDLG");
  EXPECT_EQ(scale.Horizontal, 120);
  EXPECT_EQ(scale.Vertical, 110);
  scale = DialogScale("LICENSEDLG");
  EXPECT_EQ(scale.Horizontal, 90);
  EXPECT_EQ(scale.Vertical, 95);
  EXPECT_FALSE(DialogScale("RENAMEDLG").Scaled);
  // The direction line is read through the "LTR" text of the "LTR" template: rtl turns it into
  // "RTL".
  EXPECT_EQ(Dialog("LTR", "LTR"), "RTL");
  // Upper-case LTR is accepted too, and turns the text back to "LTR".
  Load("direction = LTR\n");
  EXPECT_EQ(Dialog("LTR", "LTR"), "LTR");
}

// The file is UTF-8; the codepage line picks the bytes the module receives, so U+00DF becomes 0xDF
// and the euro 0x80 in 1252, while 65001 keeps UTF-8 unchanged.
TEST_F(TranslationFileTest, CodePagesGiveTheBytesOfTheMachine) {
  struct Case {
    const char* CodePage;
    const char* Utf8;
    const char* Bytes;
  } cases[] = {
      {"1252", "Schlie\xC3\x9F" "en \xE2\x82\xAC", "Schlie\xDF" "en \x80"},  // euro: 0x80
      {"1255", "\xD7\xA1\xD7\x92\xD7\x95\xD7\xA8", "\xF1\xE2\xE5\xF8"},    // Hebrew letters
      {"1251", "\xD0\x97\xD0\xB0\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C", "\xC7\xE0\xEA\xF0\xFB\xF2\xFC"},
      {"65001", "\xD7\xA1\xE2\x82\xAC", "\xD7\xA1\xE2\x82\xAC"},  // UTF-8 as it is
  };
  for (const Case& c : cases) {
    Load(std::string("codepage = ") + c.CodePage + "\nClose = " + c.Utf8 + "\n");
    EXPECT_STREQ(LoadMessage(MSG_CLOSE), c.Bytes) << c.CodePage;
  }
}

TEST_F(TranslationFileTest, ErrorsNameTheLine) {
  // 255 bytes is the longest translation that fits, 256 is refused.
  std::string long255(255, 'x'), long256(256, 'x');
  // With a quote the limit is 254 bytes: 254 x and a quote fail, 253 x and a quote pass.
  std::string quoted255 = std::string(254, 'x') + "\"";
  struct Case {
    const char* Name;
    std::string File;
    int Line;
    const char* Says;  // a part of the message
  } cases[] = {
      {"no equals sign", "\n# note\nClose Schliessen\n", 3, "no '='"},
      {"no English text", "= Schliessen\n", 1, "no English text"},
      {"unknown text", "codepage = 1252\nShut = Zu\n", 2, "unknown English text 'Shut'"},
      {"mnemonic left out", "Browse... = Durchsuchen...\n", 1, "did you mean 'Bro&wse...'"},
      {"not in that dialog", "LICENSEDLG: OK = Gut\n", 1, "'OK' is not a text of LICENSEDLG"},
      {"dialog text as a message", "message: Install = Installieren\n", 1, "'Install' is not a message"},
      {"conversion missing", "Extracting %s = Entpacken\n", 1, "conversions (none)"},
      {"conversion changed", "Extracting %s = Entpacke %d\n", 1, "(%d)"},
      {"conversion added", "Close = %s schliessen\n", 1, "(%s)"},
      {"percent alone", "Not enough free disk space: the files need %u MB = %u MB (100%)\n", 1,
       "%%"},
      {"unknown escape", "Close = Zu\\a\n", 1, "unknown escape \\a"},
      {"backslash at the end", "Close = Zu\\\n", 1, "backslash ends"},
      {"twice", "Close = A\nOK = B\nClose = C\n", 3, "first on line 1"},
      {"bad code page", "codepage = latin1\n", 1, "not 'latin1'"},
      {"unknown code page", "Close = Zu\ncodepage = 9999\n", 2, "code page 9999"},
      {"second code page", "codepage = 1252\ncodepage = 1255\n", 2, "second codepage"},
      {"not in the code page", "Close = Zu\nOK = \xD7\xA9\n", 2, "U+05E9) is not in code page 1252"},
      {"not UTF-8", "Close = Schlie\xDF" "en\n", 1, "not UTF-8"},
      {"control character", "Close = a\x0C" "b\n", 1, "U+000C"},
      {"direction", "direction = up\n", 1, "RTL or LTR"},
      {"size without star", "STARTDLG size = 120\n", 1, "120*110"},
      {"size zero", "STARTDLG size = 0*100\n", 1, "120*110"},
      {"second size", "STARTDLG size = 120*110\nSTARTDLG size = 100*100\n", 2, "second size"},
      {"too long", "Close = " + long256 + "\n", 1, "256 bytes"},
      {"too long with a quote", "Close = " + quoted255 + "\n", 1, "at most 254"},
      // One character of two bytes in code page 65001 takes the line over.
      {"too long after conversion", "codepage = 65001\nClose = " + std::string(254, 'x') + "\xC3\xA9\n", 2,
       "256 bytes in code page 65001"},
  };
  for (const Case& c : cases) {
    TranslationBuild build = BuildTranslation(c.File);
    ASSERT_FALSE(build.Errors.empty()) << c.Name;
    EXPECT_EQ(build.Errors[0].Line, c.Line) << c.Name;
    // Only a fragment is matched, so the rest of the message may change without breaking the case.
    EXPECT_NE(build.Errors[0].Text.find(c.Says), std::string::npos)
        << c.Name << ": " << build.Errors[0].Text;
    EXPECT_TRUE(build.Block.empty()) << c.Name;
  }
  // The longest lines that still fit.
  EXPECT_TRUE(BuildTranslation("Close = " + long255 + "\n").Errors.empty());
  // The longest text with a quote that is accepted: 253 bytes plus the quote.
  EXPECT_TRUE(BuildTranslation("Close = " + std::string(253, 'x') + "\"\n").Errors.empty());
}

TEST_F(TranslationFileTest, EveryErrorIsReported) {
  TranslationBuild build = BuildTranslation("Shut = Zu\nClose\nOK = %s\n");
  ASSERT_EQ(build.Errors.size(), 2u);
  EXPECT_EQ(build.Errors[0].Line, 2);
  EXPECT_EQ(build.Errors[1].Line, 1);
}

TEST_F(TranslationFileTest, ABlockLargerThanTheModuleReadsIsRefused) {
  TranslationBuild fits = BuildTranslation("Close = Zu\nOK = Gut\n");
  ASSERT_TRUE(fits.Errors.empty());
  // The second argument caps the block size; one byte below what this file needs yields a single
  // "grows past" error that names a line.
  TranslationBuild over = BuildTranslation("Close = Zu\nOK = Gut\n", fits.Block.size() - 1);
  ASSERT_EQ(over.Errors.size(), 1u);
  EXPECT_NE(over.Errors[0].Text.find("grows past"), std::string::npos);
  EXPECT_GT(over.Errors[0].Line, 0);
}

// Untranslated holds one entry per English text left in English, written as "'text' (places)" with
// places being dialog templates or "message N"; a translated text has no entry.
TEST_F(TranslationFileTest, UntranslatedTextsAreListed) {
  TranslationBuild build = BuildTranslation("STARTDLG: Cancel = Abbruch\nClose = Zu\n");
  ASSERT_TRUE(build.Errors.empty());
  auto listed = [&](const std::string& line) {
    for (const std::string& item : build.Untranslated)
      if (item == line) return true;
    return false;
  };
  EXPECT_TRUE(listed("'Cancel' (RENAMEDLG, GETPASSWORD1, ASKNEXTVOL)"));
  EXPECT_TRUE(listed("'Error' (message 126)"));
  EXPECT_TRUE(listed("'Errors encountered while performing the operation\\nLook at the information "
                     "window for more details' (message 127)"));
  EXPECT_FALSE(listed("'Close' (message 125)"));
  // The context line translates STARTDLG's Cancel alone.
  for (const std::string& item : build.Untranslated)
    if (item.rfind("'Cancel'", 0) == 0) {
      // STARTDLG is translated by its context line, so the remaining Cancel entry must not name
      // it.
      EXPECT_EQ(item.find("STARTDLG"), std::string::npos) << item;
    }
  // Lines counts the two translation lines read.
  EXPECT_EQ(build.Lines, 2);
  // An empty file leaves everything English, and is no error.
  TranslationBuild empty = BuildTranslation("");
  EXPECT_TRUE(empty.Errors.empty());
  EXPECT_EQ(empty.Keys, 0);
  // Even an empty file gives a block that IsTranslationBlock accepts, with zero keys.
  EXPECT_TRUE(IsTranslationBlock(empty.Block));
}

TEST_F(TranslationFileTest, AByteOrderMarkAndCrLfLinesAreRead) {
  // A UTF-8 byte-order mark, CRLF endings, blank lines, indented comments and tabs around '=' are
  // all skipped or trimmed.
  Load("\xEF\xBB\xBF" "Close = Zu\r\n\r\n  # indented comment\r\n\tOK\t=\tGut\t\r\n");
  EXPECT_STREQ(LoadMessage(MSG_CLOSE), "Zu");
  EXPECT_EQ(Dialog("OK", "RENAMEDLG"), "Gut");
}

// The file's syntax must be able to name every English text: none may read
// as a keyword line, a context prefix or hold what a line cannot say.
TEST(TranslationTexts, EveryEnglishTextCanBeWritten) {
  std::vector<std::string> texts;
  // Every non-empty message among ids 100 to 199 joins the dialog texts as a text the file must be
  // able to name.
  for (int id = 100; id < 200; id++)
    if (*MessageText(id) != 0) texts.push_back(MessageText(id));
  for (size_t i = 0; i < DIALOG_TEXT_COUNT; i++) texts.push_back(DIALOG_TEXTS[i].Text);
  for (const std::string& text : texts) {
    // Printable ASCII or a line feed only, since the file can write a line feed as \n.
    for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << text;
    EXPECT_NE(text, "codepage");
    EXPECT_NE(text, "direction");
    // A leading '#' would read as a comment, and spaces at either end would be trimmed away around
    // '='.
    EXPECT_NE(text[0], '#') << text;
    EXPECT_NE(text[0], ' ') << text;
    EXPECT_NE(text.back(), ' ') << text;
    // Text before a colon must be neither "message" nor a template name, or the line would read as
    // a context prefix.
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
      std::string prefix = text.substr(0, colon);
      EXPECT_NE(prefix, "message") << text;
      for (size_t t = 0; t < DIALOG_TEMPLATE_COUNT; t++) EXPECT_NE(prefix, DIALOG_TEMPLATES[t]) << text;
    }
  }
  // Every dialog text must belong to a template the compiler knows.
  for (size_t i = 0; i < DIALOG_TEXT_COUNT; i++) {
    bool known = false;
    for (size_t t = 0; t < DIALOG_TEMPLATE_COUNT; t++)
      known |= std::string(DIALOG_TEXTS[i].Template) == DIALOG_TEMPLATES[t];
    EXPECT_TRUE(known) << DIALOG_TEXTS[i].Template;
  }
  // And each one, written back as a line, is read as itself.
  std::string file;
  // A text shared by a message and a dialog is written once, since a second line with the same key
  // is a "twice" error.
  std::set<std::string> written;
  for (const std::string& text : texts) {
    std::string line;
    // Line feeds are written as the file's \n escape.
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    // Translated as itself: a message keeps its conversions.
    if (written.insert(line).second) file += line + " = " + line + "\n";
  }
  TranslationBuild build = BuildTranslation(file);
  EXPECT_TRUE(build.Errors.empty()) << (build.Errors.empty() ? "" : build.Errors[0].Text);
  // With every text translated as itself, none is left untranslated.
  EXPECT_TRUE(build.Untranslated.empty()) << build.Untranslated[0];
}

}  // namespace
