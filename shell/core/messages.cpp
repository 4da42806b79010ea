/*
 * Maps message ids to fixed English texts by scanning a constant table, and maps the few table
 * texts that mention Windows to alternate wordings held in a second table. MessageText returns the
 * table's pointer for an id, or the empty text for an id it lacks. PosixMessageText matches a text
 * by content against the table texts of the ids that have an alternate form. CopyMessageText
 * copies the looked-up text into a caller's buffer.
 */
#include "shell/core/messages.h"

#include <cstring>

#include "platform/strings.h"

namespace {

// Each text points at a string literal, so any pointer these functions return stays valid for the
// whole program.
struct MessageEntry {
  int Id;
  const char* Text;
};

// Sorted by id; there is no 122.
constexpr MessageEntry MESSAGES[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\nLook at the information window for "
          "more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131, "Some files could not be created.\nPlease close all applications, reboot Windows and "
          "restart this installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the "
          "installation"},
    {133, "All files"},
    {134, "Not deleted: %s is not inside the destination folder"},
    {135, "Not enough free disk space: the files need %u MB"},
    {136, "The password is probably wrong.\nNothing else is damaged"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

// The texts that name Windows, as a module on a POSIX system says them.
constexpr MessageEntry POSIX_FORMS[] = {
    {131, "Some files could not be created.\nCheck the destination folder and the free space, and "
          "restart this installation"},
    // A terminal has no information window: the lines above it are the run's.
    {127, "Errors encountered while performing the operation\nSee the lines above for more details"},
};

}  // namespace

const char* MessageText(int id) {
  // The scan is linear and never relies on the sort order, so an entry works wherever it stands;
  // with a duplicate id the first entry wins.
  for (const MessageEntry& entry : MESSAGES)
    if (entry.Id == id) return entry.Text;
  // An id absent from the table, such as 122 or 137, yields the empty text.
  return "";
}

const char* PosixMessageText(const char* text) {
  // Comparison is by content, not by pointer, so a copy of the English text also matches, while a
  // translated text never does.
  for (const MessageEntry& entry : POSIX_FORMS)
    if (strcmp(text, MessageText(entry.Id)) == 0) return entry.Text;
  // No match: the caller's own pointer comes back unchanged.
  return text;
}

void CopyMessageText(int id, char* buffer, size_t size) { CopyTruncated(buffer, MessageText(id), size); }
