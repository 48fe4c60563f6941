// The channel initiators' slots of the status table: claiming one, and choosing the initiator
// that the end of a session wakes.
#include <cstring>
#include <ctime>

#include "agent_services.h"
#include "holder_liveness.h"
#include "return_codes.h"
#include "status_access.h"
#include "trace.h"

namespace {

using namespace xk::status;

// Width in seconds of the window past the retry time within which an initiator's own scan makes a
// wakeup needless.
constexpr uint32_t kSoonEnoughSeconds = 5;

RSTI* slots(RSTH* h) {
  return reinterpret_cast<RSTI*>(reinterpret_cast<uint8_t*>(h) + rriSTATUS_TABLE_HEADER_LENGTH);
}
// The slots fill the space between the table header and the first status entry, so their number
// follows from firstEntry; a remainder smaller than one slot is left out.
uint32_t slotCount(const RSTH* h) {
  return (h->firstEntry - rriSTATUS_TABLE_HEADER_LENGTH) / rriINITIATOR_SLOT_LENGTH;
}
// A slot is free when its name starts with a zero byte, which is why zeroing a slot is enough to
// free it.
bool inUse(const RSTI& s) { return s.queueName[0] != '\0'; }

// All 48 bytes are compared, so the caller's name must be padded just as it was when the slot was
// claimed.
RSTI* slotNamed(RSTH* h, const char* queueName) {
  for (uint32_t i = 0; i < slotCount(h); ++i)
    if (inUse(slots(h)[i]) && std::memcmp(slots(h)[i].queueName, queueName, 48) == 0) return &slots(h)[i];
  return nullptr;
}

}  // namespace

namespace xk::status {

void freeOwnInitiatorSlots(RSTH* h) {
  uint32_t me = uint32_t(xllOwnPid());
  for (uint32_t i = 0; i < slotCount(h); ++i)
    if (inUse(slots(h)[i]) && slots(h)[i].pid == me) std::memset(&slots(h)[i], 0, sizeof(RSTI));
}

}  // namespace xk::status

XCS_BEGIN_C

xecReturnCode rriAccessInitEntry(const char* queueName, uint32_t claim, RSTI** slot, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriAccessInitEntry);
  *slot = nullptr;
  if (xecReturnCode rc = rrxAccessStatusTable(1, c)) return trace.exit(rc);
  RSTH* h = headerOf(c);
  // A plain lookup takes no table mutex and changes nothing; only a claim goes on to the lock
  // below.
  if (claim == 0) {
    *slot = slotNamed(h, queueName);
    return trace.exit(*slot != nullptr ? 0 : rrcE_INIT_NOT_FOUND);
  }
  TableLock lock(c);
  if (lock.result() != 0) return trace.exit(lock.result());
  // The name is looked up before a free slot is taken, so claiming a queue again reuses its slot
  // and replaces the pid, rather than giving the queue two slots.
  RSTI* s = slotNamed(h, queueName);
  for (uint32_t i = 0; s == nullptr && i < slotCount(h); ++i)
    if (!inUse(slots(h)[i])) s = &slots(h)[i];
  if (s == nullptr) {
    rrxError(&c->errorBlock, rrcE_INIT_TABLE_FULL, 0, 0, 48, queueName, 0, nullptr, 0, nullptr);
    return trace.exit(rrcE_INIT_TABLE_FULL);
  }
  std::memcpy(s->queueName, queueName, sizeof s->queueName);
  s->pid = uint32_t(xllOwnPid());
  s->nextScan = 0;
  s->wakeups = 0;
  *slot = s;
  return trace.exit(0);
}

xecReturnCode rriCheckInitiators(uint8_t** chosen, uint32_t retryTime, uint32_t* sendFlag, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriCheckInitiators);
  *chosen = nullptr;
  *sendFlag = 0;
  if (xecReturnCode rc = rrxAccessStatusTable(1, c)) return trace.exit(rc);
  RSTH* h = headerOf(c);
  uint32_t now = uint32_t(std::time(nullptr));
  uint16_t waiting = __atomic_load_n(&h->waitingCount, __ATOMIC_ACQUIRE);
  // Channels are waiting, so the window starts at the present: with now at 1000, a scan due at
  // 1001 to 1004 is soon enough, one at 1005 is not.
  if (waiting != 0) retryTime = now;
  xtr_parms("Now(%d) Retry(%d) NumWaiting(%d)\n", int(now), int(retryTime), int(waiting));
  RSTI* best = nullptr;
  bool soon = false;
  for (uint32_t i = 0; i < slotCount(h) && !soon; ++i) {
    RSTI& s = slots(h)[i];
    if (!inUse(s)) continue;
    if (waiting != 0) *sendFlag = 1;
    xtr_parms("IQ(%.48s) Scan(%d)\n", s.queueName, int(s.nextScan));
    if (s.nextScan > now && s.nextScan < retryTime + kSoonEnoughSeconds) {
      best = &s;  // its initiator scans soon enough by itself
      soon = true;
    } else if (best == nullptr || s.nextScan > best->nextScan) {
      best = &s;
    }
  }
  if (best != nullptr && !soon) *sendFlag = 1;
  xtr_parms("Best(%.48s) Send(%s)\n", best != nullptr ? best->queueName : "None",
            *sendFlag ? "Yes" : "No");
  *chosen = reinterpret_cast<uint8_t*>(best);
  return trace.exit(0);
}

XCS_END_C
