// The engine's heap in the fuzz builds: Alloc, Free, Realloc, AllocLarge and FreeLarge in
// place of the platform's (fuzz/fuzz_heap.cpp). Large blocks up to 8 MB, the 4 MB
// window above all, are kept for the next request of the same size instead
// of going back to the sanitizer's allocator, which maps every large block
// afresh: each run would pay a page fault per 4 KB of window. A kept block
// is unusable while free, so a use after its Free is still caught, and
// handed out again it counts as unwritten (under memcheck:
// fuzz/memory_check.h). Larger blocks (PPM model heaps) are mapped for each
// request between inaccessible pages and unmapped on Free. Since neither
// kind is reported by the leak check, each run must give every large block
// back.
#pragma once

// Marks every large block free again, unmapping the mapped ones (after a
// fatal stop abandoned the frames that held them); returns how many were
// still in use.
int ReclaimLargeBlocks();
