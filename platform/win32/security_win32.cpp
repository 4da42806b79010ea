#include <windows.h>

#include "platform/file_system.h"
#include "platform/security.h"
#include "platform/win32/win32_names.h"

namespace {

bool PrivilegesTried = false;
bool PrivilegeHeld = false;

// Enables one privilege of the token; true only when the system granted it
// (AdjustTokenPrivileges succeeds also when it did not, and says so through
// the last error).
bool EnableOne(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES privileges;
  if (!LookupPrivilegeValueA(nullptr, privilege, &privileges.Privileges[0].Luid)) return false;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return false;
  return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

void EnablePrivileges() {
  if (PrivilegesTried) return;
  PrivilegesTried = true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  if (EnableOne(token, "SeSecurityPrivilege")) PrivilegeHeld = true;
  EnableOne(token, "SeRestorePrivilege");
  CloseHandle(token);
}

bool SecurityPrivilegeHeld() { return PrivilegeHeld; }

bool ApplyFileSecurity(const char* name, const WideChar* nameW, uint32_t information,
                       const void* descriptor) {
  PSECURITY_DESCRIPTOR sd = const_cast<void*>(descriptor);
  // The wide call whenever a wide name is given (the descriptors are an NT
  // matter), else as the file system's other calls choose.
  SystemName system(name, nameW, nameW != nullptr && nameW[0] != 0);
  if (system.Wide != nullptr) return SetFileSecurityW(system.Wide, information, sd) != 0;
  return SetFileSecurityA(system.Ansi, information, sd) != 0;
}
