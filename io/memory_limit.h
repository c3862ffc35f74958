// How much more memory this process can have: what the machine has free and
// what the process's limits (address space, data, the control group) still
// allow. A run checks its working storage against it before touching the
// storage, so that a size that cannot fit stops with a message instead of
// driving the machine into swapping or the kernel's out-of-memory killer.
#ifndef CORVAN_MEMORY_LIMIT_H
#define CORVAN_MEMORY_LIMIT_H

namespace corvan {

// Bytes that can still be allocated, the smallest of the limits that can be
// read; -1 when none can.
long long availableMemory();

// Before a run starts threads: lets them share a few of the C library's
// allocation arenas, each of which reserves its own address space.
void shareMallocArenas();

}  // namespace corvan

#endif
