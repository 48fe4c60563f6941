// Internal to the control room: a walk over one channel's sync records.
#ifndef XK_REMOTE_CONTROL_SYNC_WALK_H
#define XK_REMOTE_CONTROL_SYNC_WALK_H

#include <cstdint>
#include <vector>

#include "channel_context.h"
#include "return_codes.h"
#include "sync.h"
#include "sync_record.h"

namespace xk::control {

// Room for a record and the message-id list of a migrated batch.
inline constexpr uint32_t kSyncWalkBuffer = sync::kRecordLength + 25000;

// Visits every sync record of the channel (visit(record, length)); a visit that returns false
// ends the walk.
template <class Visit>
xecReturnCode eachSyncRecord(RWRK* c, RSYN* sync, const char* name, Visit visit) {
  uint8_t key[sync::kKeyLength] = {};
  std::vector<uint8_t> record(kSyncWalkBuffer);
  for (;;) {
    uint32_t length = uint32_t(record.size());
    xecReturnCode rc =
        rrxReadSync(sync, rrxSYNC_READ_NEXT, sizeof key, key, name, 0, &length, record.data(), c);
    if (rc == rrcE_NOT_FOUND) {
      c->errorBlock.reason = 0;
      return 0;
    }
    if (rc != 0 && rc != rrcW_TRUNCATED) return rc;
    if (length > record.size()) length = uint32_t(record.size());
    if (!visit(record.data(), length)) return 0;
  }
}

}  // namespace xk::control

#endif
