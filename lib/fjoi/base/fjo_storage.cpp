/*
 * Allocates and frees storage with malloc and free, first asking an optional process-wide hook,
 * and turns a zero-byte request into one byte.
 */
#include "fjo_storage.h"

#include <atomic>
#include <cstdlib>

namespace fjo {

namespace {
std::atomic<AllocationHook> hook{nullptr};
}

void* allocate(size_t bytes) {
  AllocationHook h = hook.load(std::memory_order_relaxed);
  if (h != nullptr && !h(bytes)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void release(void* storage) { std::free(storage); }

void setAllocationHook(AllocationHook h) { hook.store(h); }

}  // namespace fjo
