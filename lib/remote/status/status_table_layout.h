/* Internal header of libxkmr: the channel status table "VDXRSTAT" as every channel process of
 * a queue manager maps it (the control block of its shared-memory set), and the private
 * handle "RHST" of one of its entries.
 *
 * The table is a header, the initiator slots and then the entries (status_entry_layout.h),
 * all in the machine's byte order. */
#ifndef XK_REMOTE_STATUS_TABLE_LAYOUT_H
#define XK_REMOTE_STATUS_TABLE_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"
#include "status_entry_layout.h"
#include "storage_handles.h"

XCS_BEGIN_C

#define RSTH_EYECATCHER "RSTH"
#define RHST_EYECATCHER "RHST"
#define rriSTATUS_SET_NAME "VDXRSTAT"
#define rriSTATUS_TABLE_VERSION 4u
#define rriFIRST_GENERATION 123u
#define rriSTATUS_TABLE_HEADER_LENGTH 72u
#define rriINITIATOR_SLOT_LENGTH 64u
#define rriSTATUS_DATA_OFFSET 40u   /* the status data handed to callers start here... */
#define rriSTATUS_DATA_LENGTH 2244u /* ...and run to the end of the entry */

typedef struct RSTH {
  char eyeCatcher[4];
  uint32_t version;
  uint16_t firstEntry;     /* 72 + 64 x MaxInitiators */
  uint16_t generation;     /* advanced whenever an entry is given to a channel */
  uint32_t tableSize;
  uint32_t maxActiveChannels;
  uint32_t endOffset;      /* just past the last entry ever used */
  uint16_t waitingCount;   /* channels waiting for an initiator */
  uint8_t reserved[2];
  HMTX defFileMutex;       /* the channel definition file's mutex */
} RSTH;
static_assert(offsetof(RSTH, firstEntry) == 8 && offsetof(RSTH, generation) == 10, "RSTH");
static_assert(offsetof(RSTH, tableSize) == 12 && offsetof(RSTH, maxActiveChannels) == 16, "RSTH");
static_assert(offsetof(RSTH, endOffset) == 20 && offsetof(RSTH, waitingCount) == 24, "RSTH");
static_assert(offsetof(RSTH, defFileMutex) == 28 && sizeof(RSTH) == 72, "RSTH");

/* One channel initiator's slot. */
typedef struct RSTI {
  char queueName[48]; /* first byte 0: a free slot */
  uint32_t pid;
  uint8_t reserved[4];
  uint32_t nextScan;  /* seconds since 1970 */
  uint32_t wakeups;
} RSTI;
static_assert(offsetof(RSTI, pid) == 48 && offsetof(RSTI, nextScan) == 56, "RSTI");
static_assert(offsetof(RSTI, wakeups) == 60 && sizeof(RSTI) == rriINITIATOR_SLOT_LENGTH, "RSTI");

/* Handle of an entry (private memory; holds no lock). */
typedef struct RHST {
  char eyeCatcher[4]; /* "RHST"; '?' first once freed */
  uint32_t version;
  uint16_t generation; /* the entry's when the handle was made */
  char channelName[20];
  RSTE* entry;
} RHST;

XCS_END_C

#endif
