// The standard filters: native versions of the seven transforms the filter
// machine recognises by their byte code. Each undoes a transform made
// before compression: x86 (E8, E8E9) and IA-64 branch targets stored as
// absolute addresses, per-channel deltas, image and audio prediction, and
// an escape-coded upper case.
//
// A filter works on the block at position 0 of machine memory, takes its
// parameters from the registers (R4 the block length, R6 the block's
// position in the file, R0 and R1 parameters) and leaves its output in
// place or right behind the block, by setting the output fields of the
// global area. Every read and write stays inside the machine memory and its
// 4 spare bytes, whatever the registers say.
#pragma once
#include <cstdint>

#include "unpack/filter_vm.h"

// memory: VM_MEMORY_SIZE + 4 bytes; regs: R0..R7.
void RunStandardFilter(StandardFilter type, uint8_t* memory, const uint32_t regs[8]);
