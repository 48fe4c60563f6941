// Resolve of a sending channel's batch left in doubt: the operator commits it or backs it out
// in the sync records, and a batch migrated from sync messages has its messages taken off the
// transmission queue when it is committed.
#include <cstdio>
#include <cstring>
#include <vector>

#include "agent_services.h"
#include "batch.h"
#include "cache_lookup.h"
#include "channel_context.h"
#include "channel_control.h"
#include "channel_def.h"
#include "control_scope.h"
#include "definition_fields.h"
#include "error_block.h"
#include "function_ids.h"
#include "return_codes.h"
#include "status_access.h"
#include "sync.h"
#include "sync_record.h"
#include "sync_walk.h"
#include "trace.h"
#include "xkc.h"
#include "xkcd.h"
#include "xki.h"
#include "xko.h"
#include "xkrc.h"

namespace xk::control {
namespace {

// Settles the batch that a sending channel left in doubt. rrxResolveChannel finds the definition,
// checks the type, locks the status table and refuses if an agent owns an entry of the channel.
// Resolution then walks the sync records, makes the batch and committed values agree in the
// direction asked for, writes each record back and copies its state into the status entries.
// BatchRemoval comes in only for migrated batches that are committed. One commit at the end covers
// all the records, and a failure from the entry check onwards leads to a rollback.
constexpr int32_t kQueueOptions = 10356, kClusterQueueOptions = 10362;
// The state is copied as one block from indoubt to the end of the 8-byte batchLuw, so whatever
// fields SyncRecord places between them travel along. Reordering that structure changes what is
// copied.
constexpr size_t kStateBegin = offsetof(sync::SyncRecord, indoubt);
constexpr size_t kStateEnd = offsetof(sync::SyncRecord, batchLuw) + 8;

bool resolvable(int32_t type) {
  return type == XKCHT_SENDER || type == XKCHT_SERVER || type == XKCHT_CLUSSDR;
}

// The transmission queue that a committed migrated batch's messages are taken off, opened at
// the first such batch.
class BatchRemoval {
 public:
  // The queue name is held blank padded to 48 characters, and a cluster sender's queue is opened
  // with options of its own.
  BatchRemoval(RWRK* c, const uint8_t* definition)
      : c_(c),
        options_(def::i32(definition, def::kChannelType) == XKCHT_CLUSSDR ? kClusterQueueOptions
                                                                           : kQueueOptions) {
    def::copyBlankPadded(queue_, def::text(definition, def::kTransmissionQueueName),
                         sizeof queue_);
  }
  ~BatchRemoval() { close(); }
  BatchRemoval(const BatchRemoval&) = delete;
  BatchRemoval& operator=(const BatchRemoval&) = delete;

  // Opens the queue at the first call and keeps it for later records; a backout never gets here
  // and so never opens it.
  xecReturnCode remove(const sync::SyncRecord& record, uint32_t length) {
    if (hobj_ == -1) {
      if (xecReturnCode rc = open()) return rc;
    }
    return batch::removeBatchMessages(c_, hobj_, queue_, record.msgids,
                                      batch::storedMessageCount(record, length), [this] {
                                        // Lets removeBatchMessages ask for the queue to be closed
                                        // and opened afresh; the result of the open is its answer.
                                        close();
                                        return open();
                                      });
  }

 private:
  xecReturnCode open() { return openTransmissionQueue(c_, queue_, options_, hobj_); }
  void close() {
    // -1 marks a queue that is not open, which lets the destructor run after an earlier close or
    // with no open at all.
    if (hobj_ == -1) return;
    int32_t cc = 0, reason = 0;
    XKCLOSE(c_->connectionHandle, &hobj_, 0, &cc, &reason);
    hobj_ = -1;
  }

  RWRK* c_;
  int32_t options_;
  char queue_[48];
  int32_t hobj_ = -1;
};

// The resolved state of the record goes into the channel's entry, whose tail carries the
// working sync record.
void copyStateToEntries(RWRK* c, const char* channelName, const uint8_t* record) {
  status::walkEntries(c, status::Orphans::keep, nullptr, false, [&](RSTE& e) {
    if (e.inUse == 0 || !status::sameName(e.channelName, channelName)) return true;
    status::EntryChange change(e);
    // The same offset serves both sides, because syncRecordHead mirrors the sync record from its
    // first byte.
    std::memcpy(e.syncRecordHead + kStateBegin, record + kStateBegin, kStateEnd - kStateBegin);
    return true;
  });
}

class Resolution {
 public:
  Resolution(RWRK* c, const char* channelName, const uint8_t* definition, bool commit)
      : c_(c), name_(channelName), commit_(commit), removal_(c, definition) {
    def::copyBlankPadded(queue_, def::text(definition, def::kTransmissionQueueName),
                         sizeof queue_);
  }

  xecReturnCode run() {
    RSYN* sync = nullptr;
    if (xecReturnCode rc = rrxOpenSync(rrxSYNC_OPEN_UPDATE, &sync, c_)) return rc;
    xecReturnCode failed = 0;
    // The walk's own result does not carry the callback's error, so that is kept in failed and
    // returned when the walk itself went well.
    xecReturnCode rc = eachSyncRecord(c_, sync, name_, [&](uint8_t* r, uint32_t length) {
      failed = resolve(sync, r, length);
      return failed == 0;
    });
    rrxCloseSync(sync, c_);
    return rc != 0 ? rc : failed;
  }
  bool resolvedAny() const { return resolved_; }
  const uint8_t* lastLuw() const { return luw_; }

 private:
  xecReturnCode resolve(RSYN* sync, uint8_t* bytes, uint32_t length) {
    auto* r = reinterpret_cast<sync::SyncRecord*>(bytes);
    // A record that is not in doubt, or belongs to another transmission queue, is passed over with
    // 0 so that the walk goes on.
    if (r->indoubt != 'Y' || std::memcmp(r->key.transmissionQueue, queue_, sizeof queue_) != 0)
      return 0;
    // The messages must go first: the removal needs the message ids and their count, which are
    // reset below.
    if (commit_ && r->migrated) {
      if (xecReturnCode rc = removal_.remove(*r, length)) return rc;
    }
    // With a committed sequence of 40 and a batch sequence of 45, a commit leaves both at 45 and a
    // backout leaves both at 40. The 8-byte luw follows the same direction.
    if (commit_) {
      r->committedSequence = r->batchSequence;
      std::memcpy(r->committedLuw, r->batchLuw, 8);
    } else {
      r->batchSequence = r->committedSequence;
      std::memcpy(r->batchLuw, r->committedLuw, 8);
    }
    r->indoubt = 'N';
    r->length = uint16_t(sync::kRecordLength);
    r->batchMessages = 0;
    r->msgidsLength = 0;
    // The entries are changed only after the sync record was written, so a failed write does not
    // reach them.
    if (xecReturnCode rc = rrxWriteSync(sync, bytes, rrxSYNC_RESOLVE, c_)) return rc;
    copyStateToEntries(c_, name_, bytes);
    // Right for both directions, since the two luw fields are equal by now. With several records
    // resolved, the last one's value is kept.
    std::memcpy(luw_, r->committedLuw, 8);
    resolved_ = true;
    return 0;
  }

  RWRK* c_;
  const char* name_;
  bool commit_;
  BatchRemoval removal_;
  char queue_[48];
  bool resolved_ = false;
  uint8_t luw_[8] = {};
};

// The commit's insert: the originator, the channel, its connection and the batch.
void commitInsert(const uint8_t* definition, const uint8_t luw[8], char out[80]) {
  // The precision of 20 lets both fields come without a terminator. At most 9 + 20 + 1 + 20 + 1 +
  // 16 = 67 characters and the NUL are written, which fits the 80 bytes.
  std::snprintf(out, 80, "VDXOWCH4 %.20s %.20s %02X%02X%02X%02X%02X%02X%02X%02X",
                def::text(definition, def::kChannelName),
                def::text(definition, def::kConnectionName), luw[0], luw[1], luw[2], luw[3],
                luw[4], luw[5], luw[6], luw[7]);
}

}  // namespace
}  // namespace xk::control

using namespace xk::control;

XCS_BEGIN_C

xecReturnCode rrxResolveChannel(const char* channelName, uint32_t commit, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxResolveChannel);
  ControlScope scope(c);
  if (xecReturnCode rc = scope.connect()) return trace.exit(rc);
  CacheLookup cache(c);
  std::vector<uint8_t> definition;
  bool fromCache = false;
  if (xecReturnCode rc =
          findDefinition(c, channelName, CacheUse::whenMissing, cache, definition, fromCache))
    return trace.exit(rc);
  const int32_t type = xk::status::channelTypeOf(definition.data());
  if (!resolvable(type)) {
    rrxError(&c->errorBlock, rrcE_BAD_CHANNEL_TYPE, type, 0, 20, channelName, 0, nullptr, 0,
             nullptr);
    return trace.exit(rrcE_BAD_CHANNEL_TYPE);
  }
  // The lock comes before the check for a running agent, as rrxStartChannel settles its entries
  // under the same lock.
  if (xecReturnCode rc = scope.lockTable()) return trace.exit(rc);
  bool running = false;
  xecReturnCode rc =
      xk::status::walkEntries(c, xk::status::Orphans::keep, nullptr, false, [&](RSTE& e) {
        running = e.inUse != 0 && e.owned != 0 && xk::status::sameName(e.channelName, channelName);
        return !running;
      });
  if (rc == 0 && running) {
    rrxError(&c->errorBlock, rrcE_CHANNEL_IN_USE, 0, 0, 20, channelName, 0, nullptr, 0, nullptr);
    return trace.exit(rrcE_CHANNEL_IN_USE);
  }
  Resolution resolution(c, channelName, definition.data(), commit != 0);
  if (rc == 0) rc = resolution.run();
  // With nothing in doubt there is nothing to commit, and the result stays 0.
  if (rc == 0 && resolution.resolvedAny()) {
    char insert[80];
    commitInsert(definition.data(), resolution.lastLuw(), insert);
    rc = rriCommit(c, insert);
  }
  if (rc != 0) {
    // The rollback works on the same context, so the error block is put back afterwards and the
    // caller sees the failure that caused it.
    const RERR recorded = c->errorBlock;
    rriRollback(c);
    c->errorBlock = recorded;
  }
  return trace.exit(rc);
}

XCS_END_C
