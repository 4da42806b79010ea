// POSIX file systems keep no Windows security descriptors.
#include "platform/security.h"

void EnablePrivileges() {}

bool SecurityPrivilegeHeld() { return false; }

bool ApplyFileSecurity(const char* name, const WideChar* nameW, uint32_t information,
                       const void* descriptor) {
  return false;
}
