// Numbers of the module's resources and dialog controls, read by both
// resources/kivsfx.rc (through windres's preprocessor) and the Win32 code:
// only #define lines, which the resource compiler understands. A control's
// number is unique within its dialog only, so several dialogs reuse 101 and
// up. The dialog templates are named (STARTDLG, ...): translations key
// their texts by those names. The string table's ids are the message ids
// of common/message_ids.h.
#ifndef KIV_SHELL_WIN32_RESOURCE_IDS_H
#define KIV_SHELL_WIN32_RESOURCE_IDS_H

// Module resources.
#define MANIFEST_MODULE 1
#define ICON_MODULE 100
#define BITMAP_SIDE 101

// STARTDLG.
#define ID_DESTINATION 101
#define ID_BROWSE 102
#define ID_INFO_PANE 103
#define ID_PROGRESS 104
#define ID_SIDE_BITMAP 105

// LICENSEDLG.
#define ID_LICENSE_TEXT 101
#define ID_LICENSE_BITMAP 102

// REPLACEFILEDLG.
#define ID_REPLACE_NAME 101
#define ID_OLD_ICON 102
#define ID_NEW_ICON 103
#define ID_OLD_SIZE 104
#define ID_NEW_SIZE 105
#define ID_OLD_TIME 106
#define ID_NEW_TIME 107
#define ID_YES 108
#define ID_NO 109
#define ID_RENAME 110
#define ID_YES_ALL 111
#define ID_NO_ALL 112
#define ID_CANCEL 113

// RENAMEDLG.
#define ID_RENAME_FROM 101
#define ID_RENAME_TO 102

// GETPASSWORD1.
#define ID_PASSWORD 101
#define ID_PASSWORD_FILE 102

// ASKNEXTVOL.
#define ID_VOLUME_NAME 101
#define ID_VOLUME_BROWSE 102

#endif
