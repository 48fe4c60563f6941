/* Internal header of the shared storage: the free-chunk tree of an extent.
 *
 * The free storage of an extent is a Cartesian tree of chunks: in address order in-order,
 * heap-ordered by size, so the root is a largest chunk. Nodes are named by their offsets from
 * the extent start (0: none); every chunk is a multiple of 4 and at least 12 bytes. The caller
 * holds the extent's spin lock. */
#ifndef XK_CS_CHUNK_TREE_H
#define XK_CS_CHUNK_TREE_H

#include <stdint.h>

#include "cs_types.h"

#ifdef __cplusplus
namespace xk {

// Takes a chunk of at least *size bytes (rounded up to 4, at least 12); *size becomes what was
// taken, which may be up to 12 bytes more. xecS_E_NO_MEM when no chunk is large enough.
xecReturnCode allocateChunk(uint8_t* base, uint32_t* root, uint32_t* size, uint32_t* offset);

// Returns a chunk and merges it with its free neighbours. A chunk that overlaps free storage is
// refused with xecS_E_BLOCK_ALREADY_FREE and the tree is left as it was.
xecReturnCode freeChunk(uint8_t* base, uint32_t* root, uint32_t size, uint32_t offset);

// True when some part of the range is free storage already.
bool overlapsFreeChunk(const uint8_t* base, uint32_t root, uint32_t size, uint32_t offset);

// What a walk of the tree finds; for checks and reports.
struct ChunkTreeShape {
  bool sound = true;      // address order, size heap order, no adjacent chunks, all in bounds
  uint64_t freeBytes = 0;
  uint32_t chunks = 0;
  uint32_t largest = 0;
};
ChunkTreeShape inspectChunkTree(const uint8_t* base, uint32_t root, uint32_t limit);

}  // namespace xk
#endif

#endif
