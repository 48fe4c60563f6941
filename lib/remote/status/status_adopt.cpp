// Adoption of a channel's old agent by a new one for the same partner, and the check that a
// sending channel's transmission queue can be opened again once the old agent has gone.
#include <unistd.h>

#include <cstring>

#include "agent_services.h"
#include "return_codes.h"
#include "status_access.h"
#include "trace.h"
#include "xkc.h"
#include "xki.h"

namespace {

using namespace xk::status;
using xk::wire::ChannelDefinition;

// Bits of the adoptNewMCACheck setting; samePartner applies each test whose bit is set, and with
// none set every partner passes.
constexpr uint16_t kCheckPartnerKnown = 0x1;
constexpr uint16_t kCheckQmgr = 0x2;
constexpr uint16_t kCheckAddress = 0x4;
constexpr int kXmitQueueAttempts = 6;
constexpr unsigned kXmitQueuePauseUnits = 10;
constexpr int32_t kXmitQueueOpenOptions = 100;

// Spaces and zero bytes both count as blank, so a name that was never filled in and a padded one
// are treated alike.
bool blank(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] != ' ' && text[i] != '\0') return false;
  return true;
}

// Whether the entry's agent serves the same partner, by the AdoptNewMCACheck tests in order.
bool samePartner(const uint8_t* definition, const RSTE& e, const RWRK* c) {
  uint16_t check = c->config.adoptNewMCACheck;
  const char* partner = c->session != nullptr ? c->session->partnerQMgrName : nullptr;
  bool named = partner != nullptr && !blank(partner, 48);
  // This test is passed over when the session has no partner name or a blank one; the next one is
  // stricter.
  if ((check & kCheckPartnerKnown) && named && std::memcmp(partner, e.partnerQMgrName, 48) != 0)
    return false;
  // A missing partner name is compared as 48 spaces here, so it matches only an entry whose own
  // partner name is all spaces.
  if (check & kCheckQmgr) {
    char none[48];
    std::memset(none, ' ', sizeof none);
    if (std::memcmp(partner != nullptr ? partner : none, e.partnerQMgrName, 48) != 0) return false;
  }
  constexpr size_t at = offsetof(ChannelDefinition, ConnectionName);
  if ((check & kCheckAddress) &&
      std::memcmp(definition + at, e.definition + at, sizeof ChannelDefinition::ConnectionName) != 0)
    return false;
  return true;
}

// The generation catches an entry that was freed and taken again between two looks: if it was 7 at
// the stop request, releasing the entry makes it at least 8, even if a new agent has since set
// owned and inUse. The loads are atomic because the waiting loop reads without the table mutex.
bool agentGone(const RSTE& e, uint16_t generation) {
  return __atomic_load_n(&e.owned, __ATOMIC_ACQUIRE) == 0 ||
         __atomic_load_n(&e.inUse, __ATOMIC_ACQUIRE) == 0 ||
         __atomic_load_n(&e.generation, __ATOMIC_ACQUIRE) != generation;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rriAdoptMCA(const uint8_t* definition, RSTE* e, uint32_t* mutexHeld,
                          uint32_t* rescan, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriAdoptMCA);
  // Returning 0 with rescan untouched leaves the caller to judge the entry as a possible
  // duplicate.
  if (!samePartner(definition, *e, c)) return trace.exit(0);
  uint16_t generation = e->generation;
  uint8_t* entry = reinterpret_cast<uint8_t*>(e);
  if (xecReturnCode rc = rrxStopChannel(e->channelName, 1, rrxSTOP_REQUEST, entry, 0, c, nullptr))
    return trace.exit(rc);
  // The old agent needs the table mutex to release its entry, so holding it through the wait would
  // keep that agent from finishing.
  giveTableMutex(c);
  // One look per wait unit: a timeout of 60 waits up to about 60 seconds with the usual one-second
  // unit, and ends early once the agent has gone.
  for (int32_t i = 0; i < c->config.adoptNewMCATimeout && !agentGone(*e, generation); ++i)
    usleep(waitUnitMs() * 1000u);
  bool gone = agentGone(*e, generation);
  if (takeTableMutex(c) != 0) return trace.exit(rrcE_STATUS_TABLE_ERROR);
  // Ownership and generation are read again under the mutex, so that a job is ended only if the
  // same agent still holds the entry.
  if (!gone && e->owned != 0 && e->generation == generation)
    rrxStopChannel(e->channelName, 1, rrxSTOP_END_JOB, entry, 0, c, nullptr);
  *mutexHeld = 1;
  *rescan = 1;
  return trace.exit(0);
}

xecReturnCode rriCheckXmitQueue(const uint8_t* definition, RWRK* c) {
  xtr_text("-->rriCheckXmitQueue()");
  ChannelDefinition d;
  std::memcpy(&d, definition, sizeof d);
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, d.TransmissionQueueName, sizeof od.ObjectName);
  std::memcpy(od.ObjectQMgrName, c->qmgrName, sizeof od.ObjectQMgrName);
  // The open is only a probe, closed at once. Six attempts with a pause of ten wait units after
  // each failure come to about a minute, which is why the caller gives up the table mutex first.
  for (int attempt = 0; attempt < kXmitQueueAttempts; ++attempt) {
    int32_t hobj = -1, compCode = 0, reason = 0;
    XKOPEN(c->connectionHandle, &od, kXmitQueueOpenOptions, &hobj, &compCode, &reason);
    if (compCode != XKCC_FAILED) {
      xtr_text("xmit queue open succeeded...");
      XKCLOSE(c->connectionHandle, &hobj, 0, &compCode, &reason);
      if (compCode == XKCC_FAILED) {
        rrxError(&c->errorBlock, rrcE_XKOPEN_FAILED, reason, 0, 48, od.ObjectName, 48,
                 od.ObjectQMgrName, 0, nullptr);
        xtr_parms("<--rriCheckXmitQueue() rc=%d", int(rrcE_XKOPEN_FAILED));
        return rrcE_XKOPEN_FAILED;
      }
      break;
    }
    xtr_text("xmit queue open failed - trying again...");
    usleep(kXmitQueuePauseUnits * waitUnitMs() * 1000u);
  }
  xtr_text("<--rriCheckXmitQueue()");
  return 0;
}

XCS_END_C
