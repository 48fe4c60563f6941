/* Internal header for every subsystem: the handles of shared storage.
 *
 * Records of 32-bit words passed by value. They hold offsets within extents and System V
 * shared-memory identifiers, never addresses, so that every process of a subpool can resolve
 * them. */
#ifndef XK_CS_STORAGE_HANDLES_H
#define XK_CS_STORAGE_HANDLES_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Shared-memory set: valid marker 1 (0 null), offset of the set control block in the set's
 * first extent, that extent's shmid, the owning subpool. */
typedef struct HSHMEMS {
  uint32_t valid;
  uint32_t offset;
  int32_t shmid;
  HSUBPOOL subpool;
} HSHMEMS;

/* Block: offset of the block header from the start of its extent, that extent's shmid, set. */
typedef struct HSHMEMB {
  uint32_t offset;
  int32_t shmid;
  HSHMEMS set;
} HSHMEMB;

typedef HSHMEMB HQCB; /* the block that carries a quick-cell block header */

/* Quick cell: cell number, offset of its data from the start of its extent block's data, the
 * extent block. */
typedef struct HQC {
  uint32_t cell;
  uint32_t dataOffset;
  HSHMEMB extent;
} HQC;

typedef HQC HMTX; /* a mutex or event is named by the quick cell of its control block */
typedef HQC HEV;

extern const HSHMEMS NULL_HSHMEMS;
extern const HSHMEMB NULL_HSHMEMB;
extern const HQCB NULL_HQCB;
extern const HQC NULL_HQC;
extern const HMTX NULL_HMTX;
extern const HEV NULL_HEV;
extern const uint32_t NULL_IDHDL;

XCS_END_C

static_assert(sizeof(HSHMEMS) == 28 && sizeof(HSHMEMB) == 36 && sizeof(HQC) == 44,
              "handle sizes");

#ifdef __cplusplus
namespace xk {
inline bool isNull(const HSHMEMS& s) { return s.valid == 0; }
inline bool isNull(const HSHMEMB& b) { return b.set.valid == 0; }
// Same block: offset and extent, within sets with the same first extent.
inline bool sameBlock(const HSHMEMB& a, const HSHMEMB& b) {
  return a.set.valid == b.set.valid && a.offset == b.offset && a.shmid == b.shmid;
}
inline bool sameSet(const HSHMEMS& a, const HSHMEMS& b) {
  return a.valid == 1 && b.valid == 1 && a.offset == b.offset && a.shmid == b.shmid;
}
}  // namespace xk
#endif

#endif
