/*
 * Converts between local calendar fields, packed DOS times and UTC file times, checking fields
 * before they reach the backend's calendar calls. It also runs folder scans and creates folder
 * paths. DirScan keeps the mask and the open search handle between calls: SetMask resets both, and
 * Next starts a search on its first call and continues it afterwards. MakeFolderPath walks the
 * wide name when one is given, else the ANSI one, and calls MakeDir on each prefix that ends at a
 * separator.
 */
#include "platform/file_system.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/file_backend.h"
#include "platform/paths.h"

namespace {

const int32_t DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int32_t DaysIn(int32_t year, int32_t month) {
  // Example: DaysIn(1900, 2) is 28, since 1900 is divisible by 100 but not by 400.
  return month == 2 && IsLeapYear(year) ? 29 : DAYS_IN_MONTH[month - 1];
}

// What the system's calendar conversion accepts: a DOS time from a damaged
// header can hold month 0 or 15, day 0, hour 31, minute 63 or second 62. Year
// 1601 is where file times begin; 30827 is where Windows stops counting.
bool FieldsInRange(const DateTime& t) {
  // The month bounds are tested before DaysIn, so the table is never indexed with month 0 or 15
  // from a damaged DOS time.
  return t.Year >= 1601 && t.Year <= 30827 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 &&
         t.Day <= DaysIn(t.Year, t.Month) && t.Hour >= 0 && t.Hour <= 23 && t.Minute >= 0 &&
         t.Minute <= 59 && t.Second >= 0 && t.Second <= 59 && t.Remainder >= 0;
}

}  // namespace

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t DayOfYear(const DateTime& t) {
  int32_t day = t.Day - 1;
  // Sums the whole months before t.Month; the m <= 12 bound keeps the index inside the table.
  // Example: 2024-03-01 gives 0 + 31 + 28, then +1 for the leap year, which is 60.
  for (int32_t m = 1; m < t.Month && m <= 12; m++) day += DAYS_IN_MONTH[m - 1];
  if (t.Month > 2 && IsLeapYear(t.Year)) day++;
  return day;
}

void DateTime::FromFileTime(uint64_t fileTime) {
  if (!SysFileTimeToLocal(fileTime, this)) {
    Clear();
    return;
  }
  // The backend's conversion leaves YearDay unfilled, so it is derived here from the fields it
  // returned.
  YearDay = DayOfYear(*this);
}

bool DateTime::ToFileTime(uint64_t* fileTime) const {
  *fileTime = 0;
  // The output was zeroed first, so a rejected field also leaves 0 for callers that read it as "no
  // time".
  if (!FieldsInRange(*this)) return false;
  if (SysLocalToFileTime(*this, fileTime)) return true;
  *fileTime = 0;
  return false;
}

uint64_t DateTime::ToFileTime64() const {
  uint64_t fileTime = 0;
  if (Year != 0) ToFileTime(&fileTime);
  return fileTime;
}

uint32_t DateTime::ToDos() const {
  // Unsigned arithmetic: a year outside 1980..2107 wraps instead of shifting
  // a negative number.
  return uint32_t(Second / 2) | uint32_t(Minute) << 5 | uint32_t(Hour) << 11 |
         uint32_t(Day) << 16 | uint32_t(Month) << 21 | uint32_t(Year - 1980) << 25;
}

void DateTime::FromDos(uint32_t dos) {
  // Fields are not checked here: the 5-bit second doubles to at most 62, and such values are
  // refused later by FieldsInRange.
  Second = int32_t(dos & 0x1F) * 2;
  Minute = int32_t((dos >> 5) & 0x3F);
  Hour = int32_t((dos >> 11) & 0x1F);
  Day = int32_t((dos >> 16) & 0x1F);
  Month = int32_t((dos >> 21) & 0x0F);
  Year = int32_t(dos >> 25) + 1980;
  Remainder = 0;
}

bool DateTime::IsSame(const DateTime& a, const DateTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Remainder == b.Remainder;
}

bool DateTime::IsLater(const DateTime& a, const DateTime& b) {
  return int64_t(a.ToFileTime64()) > int64_t(b.ToFileTime64());
}

DirScan::DirScan() : FirstCall(true), Handle(nullptr) {
  Mask[0] = 0;
  MaskW[0] = 0;
}

DirScan::~DirScan() {
  if (Handle != nullptr) CloseSearch(Handle);
}

void DirScan::SetMask(const char* mask) {
  CopyTruncated(Mask, mask, NAME_BUFFER_SIZE);
  // The wide mask is always rebuilt from the ANSI one, so a later SetMaskW has to overwrite it
  // after this call.
  AnsiToWide(Mask, MaskW, NAME_BUFFER_SIZE);
  // A search left open by an earlier mask would otherwise be lost.
  if (Handle != nullptr) CloseSearch(Handle);
  Handle = nullptr;
  FirstCall = true;
}

void DirScan::SetMaskW(const char* mask, const WideChar* maskW) {
  SetMask(mask);
  // An empty wide twin keeps the converted ANSI mask.
  if (maskW != nullptr && maskW[0] != 0) CopyTruncatedW(MaskW, maskW, NAME_BUFFER_SIZE);
}

bool DirScan::Next(DirEntry* entry) {
  entry->ScanError = false;
  if (Mask[0] == 0) return false;
  for (;;) {
    if (FirstCall) {
      if (Handle != nullptr) CloseSearch(Handle);
      Handle = Step(nullptr, Mask, MaskW, entry);
      if (Handle == nullptr) return false;
    } else {
      // After a failed continuation the handle stays open; SetMask or the destructor closes it.
      if (Handle == nullptr || Step(Handle, Mask, MaskW, entry) == nullptr) return false;
    }
    entry->IsFolder = IsFolderAttr(entry->FileAttr);
    FirstCall = false;
    const char* name = NamePartOf(entry->FoundPath);
    // "." and ".." go round the loop for another step instead of ending the scan.
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) return true;
  }
}

bool DirScan::FindOne(const char* name, const WideChar* nameW, DirEntry* entry) {
  entry->ScanError = false;
  // A mask would make Step report only its first match, so wildcard names are refused before the
  // file system is touched.
  if (HasWildcards(name, nameW)) return false;
  void* handle = Step(nullptr, name, nameW, entry);
  if (handle == nullptr) return false;
  CloseSearch(handle);
  entry->IsFolder = IsFolderAttr(entry->FileAttr);
  return true;
}

bool MakeFolderPath(const char* path, const WideChar* pathW, bool skipLast) {
  bool allCreated = true;
  if (path == nullptr) path = "";
  // Both separators end a folder: '/' is how POSIX callers write paths, and
  // Windows takes it too.
  if (pathW != nullptr && pathW[0] != 0) {
    WideChar prefixW[NAME_BUFFER_SIZE];
    char prefix[NAME_BUFFER_SIZE];
    // The ANSI cursor goes one character per wide unit, so that an ANSI
    // prefix of the same characters goes with each wide one for messages.
    const char* cursor = path;
    for (size_t i = 0; i < NAME_BUFFER_SIZE - 1 && pathW[i] != 0; i++) {
      if (IsPathSeparatorW(pathW[i])) {
        memcpy(prefixW, pathW, i * sizeof(WideChar));
        prefixW[i] = 0;
        // When the ANSI text is shorter than the wide one, or too long for the buffer, the prefix
        // is converted from the wide form instead.
        if (*cursor == 0 || size_t(cursor - path) >= sizeof(prefix)) {
          WideToAnsi(prefixW, prefix, sizeof(prefix));
        } else {
          size_t length = size_t(cursor - path);
          memcpy(prefix, path, length);
          prefix[length] = 0;
        }
        if (MakeDir(prefix, prefixW, 0) != DIR_CREATED) allCreated = false;
      }
      if (*cursor != 0) cursor = NextChar(cursor);
    }
  } else {
    char prefix[NAME_BUFFER_SIZE];
    size_t count = 0;
    for (const char* p = path; *p != 0 && count < NAME_BUFFER_SIZE - 1; p = NextChar(p), count++) {
      if (IsPathSeparator(*p)) {
        size_t length = size_t(p - path);
        if (length >= sizeof(prefix)) break;
        memcpy(prefix, path, length);
        prefix[length] = 0;
        if (MakeDir(prefix, nullptr, 0) != DIR_CREATED) allCreated = false;
      }
    }
  }
  if (!skipLast) {
    bool endsInSeparator;
    if (pathW != nullptr && pathW[0] != 0)
      endsInSeparator = IsPathSeparatorW(pathW[LengthW(pathW) - 1]);
    else
      endsInSeparator = IsPathSeparator(*PointToLastChar(path));
    // A path ending in a separator already had its last folder made by the loop. Example: for
    // "a/b" the loop makes "a" and this call makes "a/b".
    if (!endsInSeparator && MakeDir(path, pathW, 0) != DIR_CREATED) allCreated = false;
  }
  return allCreated;
}
