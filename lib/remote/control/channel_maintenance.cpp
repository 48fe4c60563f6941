// Operator maintenance of one channel: the reset of its message sequence number for the next
// start, and its deletion with its sync data and saved status.
#include <cstring>
#include <vector>

#include "agent_services.h"
#include "cache_lookup.h"
#include "channel_command.h"
#include "channel_context.h"
#include "channel_control.h"
#include "channel_def.h"
#include "channel_def_layout.h"
#include "control_scope.h"
#include "error_block.h"
#include "function_ids.h"
#include "return_codes.h"
#include "status_access.h"
#include "sync.h"
#include "sync_record.h"
#include "sync_walk.h"
#include "trace.h"
#include "xkcd.h"

namespace xk::control {
namespace {

using wire::ChannelDefinition;

// Resets a channel's sequence number or deletes the channel. Both entry points read the definition
// through DefinitionRecord, which keeps the file open for the later write or delete and closes it
// when it goes out of scope. A reset is stored as a pending number in the file's record or, when
// the file lacks the channel, in the cluster cache, followed by a command to the cluster side. A
// delete works inwards to the definition: status entries first, then sync records and saved
// status, and the definition record last, so a refusal on the way leaves the definition in place.
constexpr char kClusterCommandQueue[] = "SYSTEM.CLUSTER.COMMAND.QUEUE";

int32_t typeOf(const uint8_t* definition) { return status::channelTypeOf(definition); }

// The definition file open for update with the channel's record read into the buffer.
class DefinitionRecord {
 public:
  explicit DefinitionRecord(RWRK* c) : c_(c), record_(kChannelDefBufferLength + 64) {}
  ~DefinitionRecord() {
    // file_ is null until the open has set it, so this covers each way out of the callers, also
    // when the open or the read failed.
    if (file_ != nullptr) rrxCloseChannelDef(file_, c_);
  }
  // A copy would hold the same file handle and close it a second time.
  DefinitionRecord(const DefinitionRecord&) = delete;
  DefinitionRecord& operator=(const DefinitionRecord&) = delete;
  xecReturnCode read(const char* name) {
    if (xecReturnCode rc =
            rrxOpenChannelDef(rrxOPEN_UPDATE, 0, rrxCHANNEL_DEF_FILE_NAME, &file_, c_))
      return rc;
    // The length travels as a uint16_t, so the buffer must stay below 65536 bytes.
    uint16_t length = uint16_t(record_.size());
    xecReturnCode rc = rrxReadChannelDef(file_, name, 0, &length, record_.data(), c_);
    if (rc == rrcE_NOT_FOUND || rc == rrcE_CHANNEL_NOT_FOUND) return channelNotFound(c_, name);
    return rc;
  }
  uint8_t* data() { return record_.data(); }
  RCHN* file() { return file_; }

 private:
  RWRK* c_;
  RCHN* file_ = nullptr;
  std::vector<uint8_t> record_;
};

xecReturnCode checkResettable(RWRK* c, const char* name, const uint8_t* definition) {
  const int32_t type = typeOf(definition);
  if (messageChannelType(type)) return 0;
  rrxError(&c->errorBlock, rrcE_BAD_CHANNEL_TYPE, type, 0, 20, name, 0, nullptr, 0, nullptr);
  return rrcE_BAD_CHANNEL_TYPE;
}

// Copies by bytes at the field's offset, because the record is a plain byte buffer; the rest of
// the definition stays as read.
void storeReset(uint8_t* definition, int32_t sequenceNumber) {
  std::memcpy(definition + offsetof(ChannelDefinition, PendingResetSequence), &sequenceNumber,
              sizeof sequenceNumber);
}

// A channel known only from the cluster cache keeps its reset in the cached definition, and
// the cluster side is told of the change.
xecReturnCode resetInCache(RWRK* c, const char* name, int32_t sequenceNumber) {
  ControlScope scope(c);
  if (xecReturnCode rc = scope.connect()) return rc;
  CacheLookup cache(c);
  std::vector<uint8_t> definition;
  bool found = false;
  // A failed lookup and a missing channel give the same answer to the caller.
  if (cache.find(name, definition, found) != 0 || !found) return channelNotFound(c, name);
  if (xecReturnCode refused = checkResettable(c, name, definition.data())) return refused;
  // The type check used the local copy, but the number must go into the cached definition itself:
  // a change to the local vector would be lost on return.
  storeReset(cache.cachedDefinition(), sequenceNumber);
  return rriWriteChannelCommand(name, kClusterCommandQueue, kClusterReset, c);
}

// Removes the channel's sync records and saved status; refused while a batch is in doubt.
xecReturnCode deleteSyncData(RWRK* c, const char* name, uint8_t* definition) {
  RSYN* sync = nullptr;
  if (xecReturnCode rc = rrxOpenSync(rrxSYNC_OPEN_UPDATE, &sync, c)) return rc;
  bool inDoubt = false;
  // This pass only looks. Anything but 'N' counts as in doubt and ends the walk, so if the third
  // of five records is in doubt, none of the five is deleted.
  xecReturnCode rc = eachSyncRecord(c, sync, name, [&](uint8_t* r, uint32_t) {
    inDoubt = reinterpret_cast<const sync::SyncRecord*>(r)->indoubt != 'N';
    return !inDoubt;
  });
  if (rc == 0 && inDoubt) {
    rrxError(&c->errorBlock, rrcE_CHANNEL_INDOUBT, 0, 0, 20, name, 0, nullptr, 0, nullptr);
    rc = rrcE_CHANNEL_INDOUBT;
  }
  xecReturnCode deleted = 0;
  if (rc == 0) {
    // The callback can only say stop or go on, so the code of a failed delete is carried out in a
    // separate variable and merged after the walk.
    rc = eachSyncRecord(c, sync, name, [&](uint8_t* r, uint32_t) {
      deleted = rriDeleteSync(sync, r, c);
      return deleted == 0;
    });
  }
  if (rc == 0) rc = deleted;
  rrxCloseSync(sync, c);
  if (rc == 0) rc = rriSaveChannelStatus(c, definition, nullptr);
  return rc;
}

}  // namespace
}  // namespace xk::control

using namespace xk::control;

XCS_BEGIN_C

xecReturnCode rrxResetChannel(const char* channelName, int32_t sequenceNumber, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxResetChannel);
  DefinitionRecord record(c);
  xecReturnCode rc = record.read(channelName);
  // Only a channel missing from the file turns to the cache; other read errors end the reset.
  if (rc == rrcE_CHANNEL_NOT_FOUND) return trace.exit(resetInCache(c, channelName, sequenceNumber));
  if (rc != 0) return trace.exit(rc);
  if (xecReturnCode refused = checkResettable(c, channelName, record.data()))
    return trace.exit(refused);
  storeReset(record.data(), sequenceNumber);
  // Writes through the handle that record.read opened for update, so the record object must
  // outlive this call.
  return trace.exit(rrxWriteChannelDef(record.file(), record.data(), c));
}

xecReturnCode rrxDeleteChannel(uint32_t skipStatus, const char* channelName, uint8_t* definition,
                               RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxDeleteChannel);
  DefinitionRecord record(c);
  // With a definition passed in, the file is never opened and the definition record is not
  // deleted; only status and sync data are handled.
  const bool fromFile = definition == nullptr;
  if (fromFile) {
    if (xecReturnCode rc = record.read(channelName)) return trace.exit(rc);
    definition = record.data();
  }
  // A cluster sender deleted from the file keeps its status entries and sync data; only its
  // definition goes.
  const bool keepClusterData = fromFile && typeOf(definition) == XKCHT_CLUSSDR;
  ControlScope scope(c);
  if (skipStatus == 0) {
    if (xecReturnCode rc = scope.connect()) return trace.exit(rc);
    if (xecReturnCode rc = scope.lockTable()) return trace.exit(rc);
    xecReturnCode running = 0;
    xecReturnCode walked =
        xk::status::walkEntries(c, xk::status::Orphans::keep, nullptr, false, [&](RSTE& e) {
          if (e.inUse == 0 || !xk::status::sameName(e.channelName, channelName)) return true;
          // An owned entry refuses the delete, even for a cluster sender whose entries would be
          // kept.
          if (e.owned != 0) {
            rrxError(&c->errorBlock, rrcE_CHANNEL_IN_USE, 0, 0, 20, channelName, 0, nullptr, 0,
                     nullptr);
            running = rrcE_CHANNEL_IN_USE;
            return false;
          }
          if (!keepClusterData) {
            xk::status::EntryChange change(e);
            e.inUse = 0;
            // A freed entry gets a new generation within the same change, as it does when a start
            // frees a stopped entry.
            ++e.generation;
          }
          return true;
        });
    if (walked != 0) return trace.exit(walked);
    if (running != 0) return trace.exit(running);
    if (!keepClusterData) {
      if (xecReturnCode rc = deleteSyncData(c, channelName, definition)) return trace.exit(rc);
    }
  }
  if (fromFile) return trace.exit(rriDeleteChannelDef(record.file(), channelName, c));
  return trace.exit(0);
}

XCS_END_C
