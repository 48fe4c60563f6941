/* Internal header of the message channel agent: the sync key and the sync record "rrxSYNC" as
 * a channel's scratch pad holds them, the sync index's control record, and the record layouts
 * of earlier levels that reads still convert.
 *
 * Integers are in the machine's byte order. The record lives behind the queue manager's
 * 32-byte scratch-pad header; its message-id list (24 bytes per message of a batch) is only
 * kept in the pad of a record migrated from a sync message. */
#ifndef XK_REMOTE_SYNC_RECORD_H
#define XK_REMOTE_SYNC_RECORD_H

#include <cstddef>
#include <cstdint>

namespace xk::sync {

inline constexpr uint32_t kKeyLength = 336;        // index record and head of a sync record
inline constexpr uint32_t kIndexKeyLength = 332;   // the part the index is ordered by
inline constexpr uint32_t kRecordLength = 432;     // fixed part of a sync record
inline constexpr uint32_t kLegacyRecordSize = 456; // the current layout's size in the old rule
inline constexpr uint32_t kMsgIdLength = 24;       // one message of a batch in the list
inline constexpr uint32_t kPadHeaderLength = 32;
inline constexpr uint32_t kPadTail = 4;            // zero bytes after the record in a pad
inline constexpr uint32_t kPadBufferLength = kPadHeaderLength + kRecordLength + kPadTail;
inline constexpr uint32_t kSyncVersion = 3;
inline constexpr uint32_t kFirstPadNumber = 4;
inline constexpr uint32_t kPadNumberStep = 2;
inline constexpr uint8_t kNoSavedState = 0xFF;

struct SyncKey {
  char transmissionQueue[48];  // blank for receiver and requester channels
  char channelName[20];
  char connectionName[264];    // or the partner queue manager's name, blank padded
  uint32_t padNumber;          // 0: none yet; the pad is "%CHLBATCH.<n>"
};
static_assert(sizeof(SyncKey) == kKeyLength && offsetof(SyncKey, padNumber) == 332);

struct SyncRecord {
  SyncKey key;
  uint32_t version;             // 3
  char indoubt;                 // 'Y' or 'N'
  uint8_t migrated;             // 1: made from a sync message, no unit of work behind it
  uint16_t length;              // 432 + msgidsLength
  uint32_t committedSequence;   // last committed batch
  uint8_t committedLuw[8];
  uint32_t batchMessages;       // current batch
  uint32_t batchSequence;       // last message of the current (in-doubt) batch
  uint8_t batchLuw[8];
  int32_t channelType;
  uint8_t reserved1[42];
  uint8_t savedState;           // channel state of a saved status record, 0xFF none
  uint8_t reserved2[9];
  uint16_t msgidsLength;        // bytes of the message-id list that follows
  uint8_t msgids[2];            // the list starts here and runs on past the record
};
static_assert(offsetof(SyncRecord, version) == 336 && offsetof(SyncRecord, indoubt) == 340);
static_assert(offsetof(SyncRecord, migrated) == 341 && offsetof(SyncRecord, length) == 342);
static_assert(offsetof(SyncRecord, committedSequence) == 344);
static_assert(offsetof(SyncRecord, committedLuw) == 348);
static_assert(offsetof(SyncRecord, batchMessages) == 356);
static_assert(offsetof(SyncRecord, batchSequence) == 360 && offsetof(SyncRecord, batchLuw) == 364);
static_assert(offsetof(SyncRecord, channelType) == 372 && offsetof(SyncRecord, savedState) == 418);
static_assert(offsetof(SyncRecord, msgidsLength) == 428 && sizeof(SyncRecord) == kRecordLength);

// Where each layout keeps Indoubt, Length and Msgids, and its size in the rule
// Length + 24 = Msgids + size; the last is the current one.
struct Layout {
  uint32_t indoubt, length, msgids, size;
};
inline constexpr Layout kLayouts[] = {
    {336, 338, 368, 396}, {336, 338, 420, 448}, {336, 338, 424, 452},
    {340, 342, 424, 452}, {340, 342, 428, 456}};
inline constexpr size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

}  // namespace xk::sync

#endif
