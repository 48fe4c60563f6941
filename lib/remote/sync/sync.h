/* Internal header of the message channel agent (used by the agents, batch confirmation and
 * channel control): a channel's sync record, kept in a queue-manager scratch pad that the sync
 * index "VDXRSYNA.DAT" finds by the channel's key.
 *
 * Every call takes the channel context last and records its failures in the context's error
 * block. Records are those of sync_record.h. */
#ifndef XK_REMOTE_SYNC_H
#define XK_REMOTE_SYNC_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
typedef struct RSYN RSYN;

#define rrxSYNC_INDEX_NAME "VDXRSYNA.DAT"
#define rrxSYNC_QUEUE_NAME "SYSTEM.CHANNEL.SYNCQ"

/* Modes of rrxOpenSync. */
enum { rrxSYNC_OPEN_READ = 1, rrxSYNC_OPEN_UPDATE = 2 };
/* Modes of rrxReadSync. */
enum { rrxSYNC_READ_KEY = 0, rrxSYNC_READ_NEXT = 1 };
/* Actions of rrxWriteSync: 1 and 4 resolve an in-doubt record, the others write it (3 also
 * leaves the unit of work in doubt, 5 writes outside it). */
enum {
  rrxSYNC_BACKOUT = 1,
  rrxSYNC_WRITE = 2,
  rrxSYNC_INDOUBT = 3,
  rrxSYNC_RESOLVE = 4,
  rrxSYNC_WRITE_NOW = 5,
  rrxSYNC_WRITE_START = 6,
  rrxSYNC_WRITE_STATUS = 7
};

/* Opens the sync index of the context's queue manager; a connection is needed (2018). */
xecReturnCode rrxOpenSync(uint32_t mode, RSYN** handle, struct RWRK* context);
/* Closes the open scratch pad and the index and frees the handle. */
xecReturnCode rrxCloseSync(void* handle, struct RWRK* context);
/* Reads the record of the key (mode 0) or of the next key after it (mode 1; the key is updated,
 * and with a channel filter, 20 characters, only that channel's records count). *length is the
 * record buffer's length in and the record's out; rrcW_TRUNCATED when it does not fit. */
xecReturnCode rrxReadSync(RSYN* handle, uint32_t mode, uint32_t keyLength, uint8_t* key,
                          const char* channelFilter, uint32_t keepOpen, uint32_t* length,
                          uint8_t* record, struct RWRK* context);
/* Writes or resolves the record (432 bytes; a message-id list after it is not kept). */
xecReturnCode rrxWriteSync(RSYN* handle, uint8_t* record, uint32_t action,
                           struct RWRK* context);
/* Deletes the record, its scratch pad and its index entry. */
xecReturnCode rriDeleteSync(RSYN* handle, uint8_t* record, struct RWRK* context);

XCS_END_C

#endif
