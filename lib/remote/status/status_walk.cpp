// The pieces of every walk over the status entries: who owns an entry and whether it still
// lives, the clean-up of entries whose agent died, corruption, and the cluster cache's view of
// a cluster sender's state.
#include <ctime>

#include "agent_services.h"
#include "holder_liveness.h"
#include "pvdr.h"
#include "return_codes.h"
#include "status_access.h"
#include "thread_block.h"
#include "trace.h"
#include "xkcd.h"

namespace xk::status {
namespace {

constexpr uint32_t kCacheStateWord = 116;  // offsets in a cluster-queue-manager record
constexpr uint32_t kCacheFlagWord = 160;

unsigned gWaitUnitMs = 1000;

// The offset counts bytes, hence the step through uint8_t: 116 reaches the word with index 29.
uint32_t& cacheWord(void* record, uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(record) + offset);
}

}  // namespace

void setWaitUnitForTest(unsigned milliseconds) { gWaitUnitMs = milliseconds; }
unsigned waitUnitMs() { return gWaitUnitMs; }

// The start stamp goes with the pid because the system reuses pids. An entry with pid 0 counts as
// dead without asking.
bool ownerAlive(const RSTE& e) {
  pid_t pid = pid_t(e.ownerPid);
  return pid > 0 && xllHolderAlive(pid, e.ownerStartStamp, 0) != 0;
}

// Writes the identity that ownerAlive and ownedByThisThread test later. A thread without a thread
// block is recorded as 0, and ownedByThisThread must use the same fallback.
void recordOwner(RSTE& e) {
  XIHT* t = xihQueryThreadEntry();
  e.ownerPid = uint32_t(xllOwnPid());
  e.ownerStartStamp = xllStartStamp(xllOwnStartTime());
  e.ownerThread = t != nullptr ? t->xihTid : 0;
  e.startTime = uint32_t(std::time(nullptr));
}

bool ownedByThisThread(const RSTE& e) {
  XIHT* t = xihQueryThreadEntry();
  return e.owned != 0 && e.ownerPid == uint32_t(xllOwnPid()) &&
         e.ownerThread == (t != nullptr ? t->xihTid : 0);
}

void cleanOrphan(RWRK* c, RSTE& e) {
  {
    // The braces end this change before tellCache runs, so the cache update is not part of it.
    EntryChange change(e);
    e.state = rriSTATE_INACTIVE;
    e.savedState = rriSTATE_INACTIVE;
    e.inUse = 0;
    // Makes handles to the dead agent's entry stale, so that rrxQueryStatusEntry looks the channel
    // up again by name.
    ++e.generation;
  }
  if (channelTypeOf(e) == XKCHT_CLUSSDR) {
    tellCache(c, e, rriSTATE_INACTIVE);
    // Drops any reason left by the cache update, so that it does not pass for a failure of the
    // walk that did the clean-up.
    c->errorBlock.reason = 0;
  }
}

xecReturnCode corruptEntry(RWRK* c, RSTE& e, RSTH* h, uint32_t offset, bool cut) {
  rrxError(&c->errorBlock, rrcE_STATUS_TABLE_CORRUPT, int32_t(offset), 0, 0, nullptr, 0, nullptr,
           0, nullptr);
  XMSA inserts = {{'X', 'M', 'S', 'A'}, offset, 0, "Status Table corruption", nullptr, nullptr};
  xcsDumpList* dump = nullptr;
  xcsBuildDumpPtr(&dump, xcsDUMP_NEW, "Status entry", &e, uint16_t(rriSTATUS_ENTRY_LENGTH));
  xcsPVDR(fn::rrxAccessStatusEntry, 1, rrcE_STATUS_TABLE_CORRUPT, inserts, dump, 0);
  // Puts this entry and those behind it out of use. With 10 initiator slots entries start at 72 +
  // 640 = 712 and are 2284 bytes long, so cutting at 2996 keeps just the first.
  if (cut) h->endOffset = offset;
  return rrcE_STATUS_TABLE_CORRUPT;
}

void tellCache(RWRK* c, RSTE& e, uint32_t state) {
  if (channelTypeOf(e) != XKCHT_CLUSSDR) return;
  RSES* s = c->session;
  // Without a session there is no record at hand to store into, so the update goes by channel
  // name.
  if (s == nullptr) {
    rriUpdateCacheChannel(c, e.channelName, state);
    return;
  }
  if (s->clusterCacheRecord == nullptr || (s->sessionFlags & rriSESSION_PING) != 0) return;
  __atomic_store_n(&cacheWord(s->clusterCacheRecord, kCacheStateWord), rriCacheStatus(state),
                   __ATOMIC_RELEASE);
  // The direct store is enough when the low flag bit is set; otherwise the update by name is made
  // as well.
  if ((cacheWord(s->clusterCacheRecord, kCacheFlagWord) & 1) == 0)
    rriUpdateCacheChannel(c, e.channelName, state);
}

}  // namespace xk::status

XCS_BEGIN_C

uint32_t rriCacheStatus(uint32_t state) {
  switch (state) {
    case rriSTATE_BINDING: return 1;
    case rriSTATE_RUNNING: return 3;
    case rriSTATE_STOPPING: return 4;
    case rriSTATE_RETRYING: return 5;
    case rriSTATE_STOPPED: return 6;
    case rriSTATE_REQUESTING: return 7;
    case rriSTATE_STARTING: return 2;
    case rriSTATE_PAUSED: return 8;
    case rriSTATE_INITIALIZING: return 13;
    case rriSTATE_STARTING_DEFERRED: return 2;
    // The rriSTATE_INACTIVE that cleanOrphan passes on ends here, as does any state not listed.
    default: return 0;  // none, inactive
  }
}

XCS_END_C
