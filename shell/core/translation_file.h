// A translation as its author writes it, made into the module's translation
// block (localizer.h). The author's file is UTF-8 text of lines
//
//   # a comment
//   codepage = 1255              the ANSI code page of the machines it is for
//   direction = RTL              right-to-left layout (LTR: the default)
//   STARTDLG size = 120*110      a dialog's width and height in percent
//   Cancel = Abbrechen           every place the English text is shown
//   STARTDLG: Cancel = Abbruch   only in that dialog ("message:" only as a
//                                message); it wins over the line without
//
// Both sides of a text line are trimmed; \n, \t, \\ and \= stand for a line
// feed, a tab, a backslash and an '=' (the first '=' of a line ends its
// English text). docs/translations.md is the author's guide.
//
// This is kivpack's side of translations: the module only reads the block.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Without a codepage line: Western European, the Windows of most of the
// languages that use the Latin alphabet.
constexpr unsigned TRANSLATION_DEFAULT_CODEPAGE = 1252;

struct TranslationProblem {
  int Line;  // 1-based; 0 for the file as a whole
  std::string Text;
};

struct TranslationBuild {
  // The block (marker line first) when Errors is empty.
  std::string Block;
  std::vector<TranslationProblem> Errors;
  // The English texts the file leaves untranslated, one line each: the text
  // and where it is shown ("Close" (message 125), "OK" (RENAMEDLG, ...)).
  std::vector<std::string> Untranslated;
  unsigned CodePage = TRANSLATION_DEFAULT_CODEPAGE;
  // Keys written, and the text lines that made them.
  int Keys = 0;
  int Lines = 0;
};

// Makes the block from the file's bytes. blockLimit is the most the module
// reads of a block (a smaller one for the tests).
TranslationBuild BuildTranslation(const std::string& text, size_t blockLimit = 65536);

// Whether bytes are a block already (they begin with its marker), which
// kivpack places as it is.
bool IsTranslationBlock(const std::string& bytes);
