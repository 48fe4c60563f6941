/* Internal header of the shared storage: blocks of shared-memory sets.
 *
 * A block is a chunk of one extent framed by a header and a tail with eye-catchers, linked
 * into its set's chain of blocks. A full set created to grow gets a further extent. */
#ifndef XK_CS_BLOCKS_H
#define XK_CS_BLOCKS_H

#include <stdint.h>

#include "connection.h"

namespace xk {

// Block options.
enum : uint32_t { kBlockZero = 1, kBlockMutexFree = 2, kBlockMutexHeld = 4 };

xecReturnCode xstAllocBlockInExtent(int32_t shmid, uint32_t size, uint32_t options,
                                    ConnectionRecord& r, const HSHMEMS& set, HSHMEMB* block,
                                    HMTX* mutex);
xecReturnCode xstAllocBlockInSharedMemSet(const HSHMEMS& set, xstSetControlBlock* scb,
                                          uint32_t size, uint32_t options, ConnectionRecord& r,
                                          HSHMEMB* block, HMTX* mutex);
// The block is checked (header, tail, bounds) before it is unchained or freed; a refusal
// (xecS_E_INVALID_HSMB, xecS_E_BLOCK_ALREADY_FREE) leaves everything as it was.
xecReturnCode xstFreeBlockFromSharedMemSet(const HSHMEMS& set, xstSetControlBlock* scb,
                                           ConnectionRecord& r, const HSHMEMB& block);
// Checks the tags of every chained block: xecSTOP_ALL on damage.
xecReturnCode xstScanMemBlocksInSet(xstSetControlBlock* scb, ConnectionRecord& r);

// Makes the set's next extent (key file <set>.<n>) of the given size; the caller runs under
// the set creator's user and holds the extent list's lock.
xecReturnCode addExtentLocked(xstSetControlBlock* scb, uint32_t size, ConnectionRecord& r);

// 0, or the comment that names the damage.
const char* blockDamage(const xstBlockHeader* header, uint32_t roomInExtent);

}  // namespace xk

#endif
