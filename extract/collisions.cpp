#include "extract/collisions.h"

#include "common/error_state.h"
#include "common/services.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace {

// Temporary names rtmp0, rtmp123, ... below this number are tried.
constexpr int TEMP_NAME_LIMIT = 10000;
constexpr int TEMP_NAME_STEP = 123;

// name with its final component replaced by leaf, within NAME_BUFFER_SIZE.
void ReplaceNamePart(const char* name, const char* leaf, char* result) {
  CopyTruncated(result, name, NAME_BUFFER_SIZE);
  char* part = NamePartOf(result);
  CopyTruncated(part, leaf, NAME_BUFFER_SIZE - size_t(part - result));
}

}  // namespace

bool CreateOutput(DiskFile* file, char* name, WideChar* nameW, bool* userRejected, uint64_t size,
                  uint32_t dosTime) {
  *userRejected = false;
  bool shortNameTried = false;
  while (FileExists(name, nameW)) {
    if (!shortNameTried) {
      shortNameTried = true;
      if (FreeShortName(name, nameW)) continue;
    }
    char question[NAME_BUFFER_SIZE];
    CopyTruncated(question, name, NAME_BUFFER_SIZE);
    // A front end that cannot ask leaves the answer as it was: a skip, so
    // that an unanswerable question never loops.
    char answer = UiAskReplace('N', question, size, dosTime);
    if (answer == 'Y') break;
    if (answer == 'N') {
      *userRejected = true;
      return false;
    }
    if (answer == 'C') ErrorState::Fail(EXIT_USER_BREAK);
    if (answer == 'R') {
      if (NamePartOf(question) == question) {
        char renamed[NAME_BUFFER_SIZE];
        ReplaceNamePart(name, question, renamed);
        CopyTruncated(name, renamed, NAME_BUFFER_SIZE);
      } else {
        CopyTruncated(name, question, NAME_BUFFER_SIZE);
      }
      if (nameW != nullptr) nameW[0] = 0;
    }
    // Any other answer asks again.
  }
  if (file != nullptr && file->Create(name, nameW)) return true;
  // A read-only file in the way, or folders missing above the name.
  ClearAttributes(name, nameW);
  MakeFolderPath(name, nameW, true);
  if (file != nullptr) return file->Create(name, nameW);
  return RemoveFile(name, nameW);
}

bool FreeShortName(const char* name, const WideChar* nameW) {
  DirEntry found;
  if (!DirScan::FindOne(name, nameW, &found)) return false;
  if (found.FoundPath[0] == 0 || found.ShortName[0] == 0) return false;
  const char* foundLeaf = NamePartOf(found.FoundPath);
  if (CompareNoCase(foundLeaf, found.ShortName) == 0 ||
      CompareNoCase(NamePartOf(name), found.ShortName) != 0)
    return false;

  char temp[NAME_BUFFER_SIZE];
  bool tempFree = false;
  for (int i = 0; i < TEMP_NAME_LIMIT; i += TEMP_NAME_STEP) {
    char leaf[FORMAT_BUFFER_SIZE];
    FormatString(leaf, "rtmp%d", i);
    ReplaceNamePart(name, leaf, temp);
    if (!FileExists(temp, nullptr)) {
      tempFree = true;
      break;
    }
  }
  if (!tempFree) return false;

  char longName[NAME_BUFFER_SIZE];
  ReplaceNamePart(name, foundLeaf, longName);
  if (!RenameFile(longName, nullptr, temp, nullptr)) return false;

  // While the file is away its alias is free; a placeholder holds the alias
  // so that the file gets a different one when it comes back.
  DiskFile placeholder;
  bool placed = false;
  if (!FileExists(name, nullptr)) placed = placeholder.Create(name, nullptr);
  RenameFile(temp, nullptr, longName, nullptr);
  if (placed) {
    placeholder.Close();
    placeholder.Delete();
  }
  return true;
}
