// Internal header of the class libraries (libfjob23as exports it to libfjoc23as): every
// allocation of their storage, with a hook that tests use to fail a chosen allocation.
#ifndef FJO_STORAGE_H
#define FJO_STORAGE_H

#include <cstddef>

namespace fjo {

// Null when the storage cannot be had.
void* allocate(size_t bytes);
void release(void* storage);

// The hook is asked before each allocation; false fails it. Null removes the hook.
using AllocationHook = bool (*)(size_t bytes);
void setAllocationHook(AllocationHook hook);

}  // namespace fjo

#endif
