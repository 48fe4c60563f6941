/* Internal header of the message channel agent (used by the sending and receiving loops, the
 * agents and channel control): the end of a batch on both sides, the sync check at session
 * start, the resynchronisation of a batch left in doubt, and commit and back-out with their
 * error records.
 *
 * The channel's working sync record lies over the tail of its status entry, from the entry's
 * sync-record head on; the sender keeps a copy with room for a batch's message identifiers in
 * its session. */
#ifndef XK_REMOTE_BATCH_H
#define XK_REMOTE_BATCH_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
struct RSES;

/* Commits the connection's unit of work; a failure records 0x20009540 with the insert. */
xecReturnCode rriCommit(struct RWRK* context, const char* insert);
/* The sender's end of batch or heartbeat: with build set, a new status (or heartbeat) segment
 * is written into the buffer (at least 40 bytes); otherwise the caller's held-back message
 * segment of `length` bytes is completed and sent. The context's error code. */
xecReturnCode rriConfirm(struct RWRK* context, uint8_t* segment, uint32_t length,
                         uint32_t build, uint32_t heartbeat);
/* The receiver's end of batch: commits, then turns the received segment (its buffer at least
 * 40 bytes) into the reply and sends it. */
xecReturnCode rriConfirmAccept(struct RWRK* context, uint8_t* segment);
/* The sender's sync check at session start; a batch left in doubt is resolved with the
 * partner. */
xecReturnCode rriCheckSync(struct RWRK* context);
/* Reads the channel's sync record under the key the session calls for (moving a record kept
 * under the connection-name key); the status entry's counters are kept. 0, 0x20809901 (none)
 * or 0x10809902 with *length updated. `key` (336 bytes) gets the key used. */
xecReturnCode rriAccessSync(struct RSES* session, uint32_t* length, uint8_t* record,
                            uint8_t* key, struct RWRK* context);
/* Asks the partner about the in-doubt batch of the record and resolves it to match. */
xecReturnCode rriResyncChannel(struct RWRK* context, uint8_t* record);

XCS_END_C

#ifdef __cplusplus
#include <functional>

#include "sync_record.h"

namespace xk::batch {

// The working sync record in the channel's status entry.
sync::SyncRecord& workingRecord(struct RWRK* context);
// The sync key of the channel of the context's session: transmission queue (blank for the
// receiving types), channel name and the connection name or partner queue-manager name.
void buildKey(struct RWRK* context, sync::SyncKey& key);
// A fresh record under the key: nothing in doubt, nothing committed yet.
void startRecord(sync::SyncRecord& record, const sync::SyncKey& key);
// Sends a segment of the session through the send exits, which get a copy in a conversation
// buffer of bufferSize bytes (the segment's own buffer is left as it is); a failure is
// recorded.
xecReturnCode sendFlow(struct RWRK* context, uint8_t** segment, uint32_t bufferSize,
                       uint32_t length);
// Receives a segment through the receive exits, converted to this side's byte order and CCSID;
// *buffer is the conversation's (ccxFreeMem), *data what the exits left. At least a header.
xecReturnCode receiveFlow(struct RWRK* context, uint8_t** buffer, uint8_t** data,
                          uint32_t* length);
// The queue manager is stopping (value 4 of the context's subpool is non-zero).
bool qmgrStopping(struct RWRK* context);
// Sets the channel's state to stopping unless it is stopped (a cluster sender's cache too).
void setStopping(struct RWRK* context);
// The insert of a commit failure: program name, channel, connection and batch identifier.
void commitInsert(struct RWRK* context, const char* program, const uint8_t luw[8],
                  char out[80]);
// The sequence number that a reset left for the channel's next message; 0 for none.
uint32_t pendingReset(struct RWRK* context);
// A pending reset was carried by a confirmed batch: it is cleared in the status entry and in
// the definition file (a failure there is logged).
void clearPendingReset(struct RWRK* context);
// Records 0x20009504 with the wire code, its value and the channel name; returns it.
xecReturnCode protocolError(struct RWRK* context, uint32_t code, uint32_t value);
// How many message identifiers a migrated batch's record lists within the `length` bytes held.
uint32_t storedMessageCount(const sync::SyncRecord& record, uint32_t length);
// Takes each listed message of a migrated batch off the transmission queue open as `queue`, by
// its identifier and without its data, in the connection's unit of work; one already gone, or
// an identifier of zeros, is passed over. When the handle has gone bad (2019, 2041), reopen
// (which sets `queue`) is called once for that message and the get tried again. A failed get
// records 0x20009510.
xecReturnCode removeBatchMessages(struct RWRK* context, int32_t& queue, const char* queueName,
                                  const uint8_t* ids, uint32_t count,
                                  const std::function<xecReturnCode()>& reopen);

}  // namespace xk::batch
#endif

#endif
