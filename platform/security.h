// File security descriptors. Only the Windows NT family has them; elsewhere
// these do nothing and report failure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

// The parts of a descriptor that are applied.
constexpr uint32_t SECURITY_OWNER = 0x01;
constexpr uint32_t SECURITY_GROUP = 0x02;
constexpr uint32_t SECURITY_DACL = 0x04;
constexpr uint32_t SECURITY_SACL = 0x08;

// Enables the privileges that setting owners and audit lists needs; runs
// once per process, later calls return at once. Failures are silent.
void EnablePrivileges();
// The security privilege was really granted (audit lists can be set).
bool SecurityPrivilegeHeld();

// Applies a self-relative descriptor (checked by the caller) to a file, the
// parts named by information. False when the system rejects it.
bool ApplyFileSecurity(const char* name, const WideChar* nameW, uint32_t information,
                       const void* descriptor);
