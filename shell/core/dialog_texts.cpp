/*
 * Defines the English dialog texts and the template names. Their counts are derived from the
 * arrays, so adding an entry needs no separate number.
 */
#include "shell/core/dialog_texts.h"

// Each template's entries stay together, caption first, in the order of DIALOG_TEMPLATES. Because
// the texts serve as translation keys, each must equal the template's control text exactly.
const DialogText DIALOG_TEXTS[] = {
    {"STARTDLG", "Ombrel self-extracting archive"},
    {"STARTDLG", "&Destination folder"},
    {"STARTDLG", "Bro&wse..."},
    {"STARTDLG", "Installation progress"},
    {"STARTDLG", "Install"},
    {"STARTDLG", "Cancel"},
    {"LICENSEDLG", "License"},
    {"LICENSEDLG", "Accept"},
    {"LICENSEDLG", "Decline"},
    {"REPLACEFILEDLG", "Confirm file replace"},
    {"REPLACEFILEDLG", "The following file already exists"},
    {"REPLACEFILEDLG", "Would you like to replace the existing file"},
    {"REPLACEFILEDLG", "with this one ?"},
    {"REPLACEFILEDLG", "&Yes"},
    {"REPLACEFILEDLG", "Yes to &All"},
    {"REPLACEFILEDLG", "&Rename"},
    {"REPLACEFILEDLG", "&No"},
    {"REPLACEFILEDLG", "No to A&ll"},
    {"REPLACEFILEDLG", "&Cancel"},
    {"RENAMEDLG", "Rename"},
    {"RENAMEDLG", "Rename file"},
    {"RENAMEDLG", "to"},
    {"RENAMEDLG", "OK"},
    {"RENAMEDLG", "Cancel"},
    {"GETPASSWORD1", "Enter password"},
    {"GETPASSWORD1", "&Enter password for the encrypted file:"},
    {"GETPASSWORD1", "OK"},
    {"GETPASSWORD1", "Cancel"},
    {"ASKNEXTVOL", "Next volume is required"},
    {"ASKNEXTVOL", "You need to have the following volume to continue extraction:"},
    {"ASKNEXTVOL", "&Browse..."},
    {"ASKNEXTVOL",
     "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break "
     "extraction"},
    {"ASKNEXTVOL", "OK"},
    {"ASKNEXTVOL", "Cancel"},
};
// Computed from the array size, so the count follows any entry added or removed.
const size_t DIALOG_TEXT_COUNT = sizeof(DIALOG_TEXTS) / sizeof(DIALOG_TEXTS[0]);

const char* const DIALOG_TEMPLATES[] = {"STARTDLG",  "LICENSEDLG",   "REPLACEFILEDLG",
                                        "RENAMEDLG", "GETPASSWORD1", "ASKNEXTVOL"};
const size_t DIALOG_TEMPLATE_COUNT = sizeof(DIALOG_TEMPLATES) / sizeof(DIALOG_TEMPLATES[0]);
