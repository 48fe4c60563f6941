/* Internal header of the common services: the heap behind private storage.
 *
 * Private storage takes its blocks through this table so that unit tests can make the heap
 * refuse a request; nothing else changes it. */
#ifndef XK_CS_STORAGE_HEAP_H
#define XK_CS_STORAGE_HEAP_H

#include <stddef.h>

namespace xk {

struct PrivateHeap {
  void* (*allocate)(size_t size);
  void* (*resize)(void* block, size_t size);
  void (*release)(void* block);
};

// malloc, realloc and free unless a test replaced them.
PrivateHeap& privateHeap();

}  // namespace xk

#endif
