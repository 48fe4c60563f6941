// Sync messages of the sync queue, the form that sync records had before scratch pads: the
// record of a channel whose pad is missing is made from its message, which is then removed.
#include <algorithm>
#include <cstring>

#include "byte_codec.h"
#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_layout.h"
#include "function_ids.h"
#include "return_codes.h"
#include "sync.h"
#include "sync_convert.h"
#include "sync_handle.h"
#include "trace.h"
#include "xki.h"
#include "xko.h"

namespace xk::sync {
namespace {

// Turns a channel's old sync message into a scratch-pad record. The message is browsed into the
// handle's buffer, converted there in place, given the key it was asked for and written to a new
// pad; only then is it taken off the queue. Browse and removal share one queue handle, because the
// removal acts on the message under the browse cursor. The channel definition file supplies the
// channel type that the conversion needs, and a message whose channel is no longer defined is
// removed without making a pad.
constexpr int32_t kSyncQueueOptions =
    XKOO_BROWSE | XKOO_INPUT_SHARED | XKOO_OUTPUT | XKOO_INQUIRE;  // 58
constexpr int32_t kBrowseOptions = XKGMO_BROWSE_FIRST | XKGMO_ACCEPT_TRUNCATED_MSG;   // 80
// Truncation is accepted so that the removal can fetch a message of any length into a single byte.
constexpr int32_t kRemoveOptions = XKGMO_MSG_UNDER_CURSOR | XKGMO_ACCEPT_TRUNCATED_MSG;  // 320

class SyncQueue {
 public:
  explicit SyncQueue(RWRK* context) : context_(context) {
    XKOD od = XKOD_DEFAULT;
    std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
    // The terminating zero is left out, so the name stays blank padded to its full width.
    std::memcpy(od.ObjectName, rrxSYNC_QUEUE_NAME, sizeof rrxSYNC_QUEUE_NAME - 1);
    std::memset(od.ObjectQMgrName, ' ', sizeof od.ObjectQMgrName);
    XKOPEN(context->connectionHandle, &od, kSyncQueueOptions, &hobj_, &compCode_, &reason_);
  }
  ~SyncQueue() {
    // A failed open left no queue handle to close.
    if (compCode_ == XKCC_FAILED) return;
    int32_t cc = 0, reason = 0;
    XKCLOSE(context_->connectionHandle, &hobj_, XKCO_NONE, &cc, &reason);
  }
  SyncQueue(const SyncQueue&) = delete;
  SyncQueue& operator=(const SyncQueue&) = delete;
  bool missing() const { return compCode_ == XKCC_FAILED; }
  int32_t openReason() const { return reason_; }

  // Browses the sync message of the number into data; false with the reason when there is
  // none or the browse failed.
  bool browse(uint32_t number, uint8_t* data, uint32_t room, uint32_t& length, int32_t& reason) {
    XKMD md = XKMD_DEFAULT;
    std::memset(md.messageId, 0, sizeof md.messageId);
    // The number sits in the first four bytes of the message identifier, low byte first, and the
    // rest is zero: 258 is stored as 02 01 00 00.
    store_le32(md.messageId, number);
    std::memset(md.correlationId, 0, sizeof md.correlationId);
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = kBrowseOptions;
    int32_t dataLength = 0, cc = 0;
    XKGET(context_->connectionHandle, hobj_, &md, &gmo, int32_t(room), data, &dataLength, &cc,
          &reason);
    if (cc == XKCC_FAILED) return false;
    // For a truncated message the reported length can exceed what was delivered: 120 bytes
    // reported with room for 100 gives 100. A negative length becomes 0.
    length = std::min<uint32_t>(uint32_t(std::max(dataLength, 0)), room);
    return cc == XKCC_OK || reason == XKRC_TRUNCATED_MSG_ACCEPTED;
  }

  // Must follow a successful browse on this object, which places the cursor on the message to
  // remove.
  void removeBrowsed() {
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = kRemoveOptions;
    uint8_t byte;
    int32_t dataLength = 0, cc = 0, reason = 0;
    XKGET(context_->connectionHandle, hobj_, &md, &gmo, sizeof byte, &byte, &dataLength, &cc,
          &reason);
  }

 private:
  RWRK* context_;
  int32_t hobj_ = -1;
  int32_t compCode_ = XKCC_FAILED;
  int32_t reason_ = 0;
};

}  // namespace

// Opens and closes the definition file within each call; type is set only when the result is 0.
xecReturnCode definedChannelType(RWRK* context, const char* channelName, int32_t& type) {
  RCHN* defs = nullptr;
  xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_READ, 0, nullptr, &defs, context);
  // No definition file: no channel is defined.
  if (rc == rrcE_FILE_NOT_FOUND) return rrcE_CHANNEL_NOT_FOUND;
  if (rc != 0) return rc;
  uint8_t definition[kChannelDefBufferLength];
  uint16_t length = sizeof definition;
  char name[kChannelNameLength];
  std::memcpy(name, channelName, sizeof name);
  rc = rrxReadChannelDef(defs, name, 0, &length, definition, context);
  rrxCloseChannelDef(defs, context);
  if (rc == 0) {
    wire::ChannelDefinition d;
    // The bytes are copied into the structure because a byte array need not have the alignment
    // that the structure requires.
    std::memcpy(&d, definition, sizeof d);
    type = d.ChannelType;
  }
  return rc;
}

xecReturnCode migrateSyncQMsg(RWRK* context, RSYN* h, const SyncKey& key) {
  FunctionTrace trace(xk::fn::MigrateSyncQMsg);
  SyncQueue queue(context);
  if (queue.missing()) return trace.exit(rrcE_NOT_FOUND);
  uint8_t* record = h->buffer + kPadHeaderLength;
  // The room leaves out the tail, so clearing the tail after a converted record that fills the
  // room still ends inside the buffer.
  const uint32_t room = sizeof h->buffer - kPadHeaderLength - kPadTail;
  uint32_t length = 0;
  int32_t reason = 0;
  bool found = false;
  // For pad number 6 the message numbered 7 is looked for first and 6 only when there is none, so
  // the higher one wins if both exist.
  for (uint32_t number : {key.padNumber + 1, key.padNumber}) {
    found = queue.browse(number, record, room, length, reason);
    if (found) break;
    // Only an absent message lets the search go on; another failure must not be taken for a
    // channel without a record.
    if (reason != XKRC_NO_MSG_AVAILABLE) {
      rrxError(&context->errorBlock, rrcE_XKGET_FAILED, reason, 0, -1, rrxSYNC_QUEUE_NAME, 48,
               context->qmgrName, 0, nullptr);
      return trace.exit(rrcE_XKGET_FAILED);
    }
  }
  if (!found) return trace.exit(rrcE_NOT_FOUND);
  uint32_t converted = 0;
  auto lookup = [context](const char* name, int32_t& type) {
    return definedChannelType(context, name, type);
  };
  xecReturnCode rc = convertSyncRecord(record, length, room, &converted, lookup);
  if (rc == rrcE_CHANNEL_NOT_FOUND) {
    context->errorBlock.reason = 0;
    // The channel is gone, so its message is removed and later reads do not find it again.
    queue.removeBrowsed();
    return trace.exit(rrcE_NOT_FOUND);
  }
  if (rc != 0) {
    rrxError(&context->errorBlock, rc, 0, 0, -1, rrxSYNC_QUEUE_NAME, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  // The record keeps the key it is found by.
  std::memcpy(record, &key, kKeyLength);
  // The mark makes deliver return the record with its message-id list, and makes resolveRecord
  // write the new state directly, since no unit of work belongs to it.
  record[offsetof(SyncRecord, migrated)] = 1;
  std::memset(record + converted, 0, kPadTail);
  // The pad is sized for the converted record with its list, unlike a pad from writeRecord, which
  // has room for the fixed part.
  rc = createPad(context, h, key.padNumber, converted);
  int32_t updateReason = 0;
  if (rc == 0) {
    // Option 0 updates at once, outside a unit of work, so the record is in its pad before the
    // message is removed.
    rc = updatePad(context, h, 0, kPadHeaderLength + converted + kPadTail, &updateReason);
    if (rc != 0)
      rrxError(&context->errorBlock, rc, updateReason, 0, 48, h->padName, 48, context->qmgrName,
               0, nullptr);
  }
  if (rc != 0) return trace.exit(rc);
  // Removed last: if creating or updating the pad fails, the message is still on the queue.
  queue.removeBrowsed();
  return trace.exit(0);
}

}  // namespace xk::sync
