// The English texts of the module's dialog templates (resources/kivsfx.rc),
// as the dialogs hold them when they are translated: each template's
// caption, then its controls' texts in the template's order. Empty texts
// are left out (an empty text is never translated). kivpack keys its
// translations with them; the wine test program resource_strings checks the
// table against the module's templates.
#pragma once
#include <cstddef>

struct DialogText {
  const char* Template;
  const char* Text;
};

extern const DialogText DIALOG_TEXTS[];
extern const size_t DIALOG_TEXT_COUNT;

// The names of the templates, in the order of the .rc file.
extern const char* const DIALOG_TEMPLATES[];
extern const size_t DIALOG_TEMPLATE_COUNT;
