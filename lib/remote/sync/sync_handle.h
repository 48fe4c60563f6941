/* Private to the sync room: the sync handle "RSYN" and the steps that reading, writing and
 * deleting records share. */
#ifndef XK_REMOTE_SYNC_HANDLE_H
#define XK_REMOTE_SYNC_HANDLE_H

#include <cstdint>
#include <string>

#include "cs_types.h"
#include "function_ids.h"
#include "keyed_file.h"
#include "sync_record.h"

struct RWRK;

#define RSYN_EYECATCHER "RSYN"

// The largest pad: a migrated record with the longest message-id list its length field allows.
inline constexpr uint32_t kSyncPadRoom = xk::sync::kPadBufferLength + 0xFFFFu;

struct RSYN {
  char eyeCatcher[4];       // "RSYN"; '?' first once freed
  char path[1024];          // the sync index
  rflHandle* file;          // null while the index is closed
  uint32_t update;
  int32_t padHandle;        // -1: no scratch pad open
  char padName[48];
  uint32_t padLength;       // bytes of the last query in buffer
  uint8_t buffer[kSyncPadRoom];  // scratch-pad header, record, list
};

namespace xk::sync {

// Scratch-pad update options and resolve actions of the queue manager.
inline constexpr int32_t kUpdateNow = 0;
inline constexpr int32_t kUpdateInUnit = 4;
inline constexpr int32_t kResolveCommit = 4;
inline constexpr int32_t kResolveBackout = 5;

bool validHandle(const RSYN* h);
xecReturnCode badHandle(XkFunction function, RWRK* context);

// The index file's path for the context's queue manager.
xecReturnCode indexPath(RWRK* context, std::string& path);
// Opens the index through the handle unless it is open.
xecReturnCode openIndex(RSYN* h, RWRK* context);
void closeIndex(RSYN* h);
xecReturnCode fileError(RWRK* context, const RSYN* h, uint32_t keyedCode);

// Finds the key in the index (mode 0 exactly, else the next key after it); with create, a key
// not there gets the next scratch-pad number. rrcE_NOT_FOUND when there is no such key.
xecReturnCode getKey(RWRK* context, RSYN* h, bool create, uint32_t mode, bool keepOpen,
                     SyncKey& key);
// Removes the key from the index; a missing key counts as removed.
xecReturnCode removeKey(RWRK* context, RSYN* h, const SyncKey& key);

// The scratch pad of a pad number, "%CHLBATCH.<n>" blank padded.
void padNameOf(uint32_t number, char name[48]);
// Opens the pad of the number under the handle (closing another one first). *missing says
// that it does not exist (no error recorded then).
xecReturnCode openPad(RWRK* context, RSYN* h, uint32_t number, bool* missing);
xecReturnCode closePad(RWRK* context, RSYN* h);
// Queries the open pad into the handle's buffer.
xecReturnCode queryPad(RWRK* context, RSYN* h);
// Creates the pad of the handle's name with room for `size` data bytes and opens it.
xecReturnCode createPad(RWRK* context, RSYN* h, uint32_t number, uint32_t size);
// Writes `length` bytes of the handle's buffer (header first) with the update options.
xecReturnCode updatePad(RWRK* context, RSYN* h, int32_t options, uint32_t length,
                        int32_t* reason);
// Header word 7 of the last query: the pad's unit of work is in doubt.
bool padPrepared(const RSYN* h);
// Settles the pad's prepared unit (commit 4, back out 5).
xecReturnCode resolvePad(RWRK* context, RSYN* h, int32_t action);

// Makes the record of the key from its sync message when its pad is missing (written to a new
// pad at once, marked migrated; the message removed). rrcE_NOT_FOUND when there is none, or
// its channel is no longer defined.
xecReturnCode migrateSyncQMsg(RWRK* context, RSYN* h, const SyncKey& key);
// The channel's type from the channel definition file: 0, rrcE_CHANNEL_NOT_FOUND, or the
// file's failure (recorded).
xecReturnCode definedChannelType(RWRK* context, const char* channelName, int32_t& type);

}  // namespace xk::sync

#endif
