// The few pieces of the C++ runtime the module's code asks for, over the
// process heap. The library's own versions throw, and bring the whole
// exception machinery along (unwinder, demangler, formatted output: about a
// third of the module's size); the module is built without exceptions, so
// an allocation that fails is the memory error (exit code 8), as everywhere
// else in the engine.
#include <cstddef>
#include <new>

#include "platform/memory.h"

namespace {

void* AllocOrFail(size_t size) {
  void* p = Alloc(size != 0 ? size : 1);
  if (p == nullptr) FailOutOfMemory();
  return p;
}

}  // namespace

void* operator new(size_t size) { return AllocOrFail(size); }
void* operator new[](size_t size) { return AllocOrFail(size); }
// The nothrow forms are asked by callers that handle a null result.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Alloc(size != 0 ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Alloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace std {
const nothrow_t nothrow{};
// Called by the library's containers on an impossible size.
void __throw_bad_alloc() { FailOutOfMemory(); }
void __throw_bad_array_new_length() { FailOutOfMemory(); }
void __throw_length_error(const char*) { FailOutOfMemory(); }
}  // namespace std
