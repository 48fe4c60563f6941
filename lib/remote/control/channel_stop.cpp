// Stopping a channel: the stop mode applied to its status entries, the transmission queue's
// step, the stopped entry of a channel that had none, and the stopped event.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_services.h"
#include "cache_lookup.h"
#include "channel_command.h"
#include "channel_context.h"
#include "channel_control.h"
#include "channel_event.h"
#include "control_scope.h"
#include "error_block.h"
#include "function_ids.h"
#include "job_control.h"
#include "return_codes.h"
#include "status_access.h"
#include "status_table.h"
#include "trace.h"
#include "xkcd.h"
#include "xki.h"
#include "xkm.h"
#include "xko.h"

namespace xk::control {
namespace {

using wire::ChannelDefinition;

// What each stop mode does (the index is the mode).
struct StopMode {
  // Modes 0 and 1 only. For the types that keep a saved status, the new state is also copied to
  // savedState and saved.
  bool setStopped;
  bool requestStop;  // of an agent that is there
  bool endJob;
  // Acted on in rrxStopChannel only, after the definition is read, because the channel type
  // decides between the transmission queue and the cluster stop notice.
  bool queueStep;
  bool event;
  bool createEntry;  // when the channel has none
};
constexpr StopMode kModes[] = {
    {true, true, false, true, true, true},      // 0: stop, ask the agent to end
    {true, false, true, true, true, true},      // 1: stop, end the agent's job
    {false, false, false, false, false, true},  // 2
    {false, false, true, false, false, true},   // 3
    {false, true, false, true, false, false},   // 4: ask the agent to end
    {false, false, true, false, false, false},  // 5: end the agent's job
};
// Both entry points compare an unsigned mode with this count before indexing, so a new row widens
// the accepted range by itself.
constexpr uint32_t kModeCount = sizeof kModes / sizeof kModes[0];

constexpr char kClusterTransmitQueue[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";
constexpr int32_t kStopNoticePutOptions = XKPMO_NO_SYNCPOINT | XKPMO_SET_IDENTITY_CONTEXT;

bool keepsSavedStatus(int32_t type) { return type != XKCHT_SVRCONN && type != XKCHT_CLNTCONN; }

// Only the presence of the variable counts. Even an empty value selects the first reason.
int32_t stoppedEventReason() {
  return std::getenv("XKCHLEV50") != nullptr ? rriEVENT_STOPPED : rriEVENT_STOPPED_BY_USER;
}

void raiseStopped(RWRK* c, const char* name, RSTE* e) {
  constexpr int32_t kStoppedQualifier = 10;
  rriEvent(stoppedEventReason(), kStoppedQualifier, name, nullptr, c,
           reinterpret_cast<uint8_t*>(e));
}

// Both attributes go in one XKSET, and the queue is closed whether or not that call worked. The
// caller sees the open or set failure.
xecReturnCode stopTransmissionQueue(RWRK* c, const ChannelDefinition& d) {
  int32_t hobj = -1, cc = 0, reason = 0;
  if (xecReturnCode rc = openTransmissionQueue(c, d.TransmissionQueueName, XKOO_SET, hobj))
    return rc;
  int32_t selectors[2] = {XKIA_INHIBIT_GET, XKIA_TRIGGER_CONTROL};
  int32_t values[2] = {XKQA_GET_INHIBITED, XKTC_OFF};
  XKSET(c->connectionHandle, hobj, 2, selectors, 2, values, 0, nullptr, &cc, &reason);
  xecReturnCode rc = 0;
  if (cc == XKCC_FAILED) {
    rrxError(&c->errorBlock, rrcE_XKSET_FAILED, reason, 0, 48, d.TransmissionQueueName, 48,
             c->qmgrName, 0, nullptr);
    rc = rrcE_XKSET_FAILED;
  }
  // The close has its own result variables and they are not looked at, so a failed close can't
  // replace the result of the set.
  int32_t closeCc = 0, closeReason = 0;
  XKCLOSE(c->connectionHandle, &hobj, XKCO_NONE, &closeCc, &closeReason);
  return rc;
}

xecReturnCode putStopNotice(RWRK* c, const char* name) {
  uint8_t notice[kStopNoticeLength];
  const size_t length = writeStopNotice(notice, sizeof notice);
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, "XKADMIN ", sizeof md.format);
  // The name fills the first 20 bytes and the blanks stay behind it. The name must have 20
  // readable bytes, since the copy does not stop at a null.
  std::memset(md.correlationId, ' ', sizeof md.correlationId);
  std::memcpy(md.correlationId, name, 20);
  std::memset(md.accountingToken, 0, sizeof md.accountingToken);
  char queue[48];
  // Queue names are blank-padded to 48 with no null at the end. The 29 characters copied here
  // leave 19 blanks.
  std::memset(queue, ' ', sizeof queue);
  std::memcpy(queue, kClusterTransmitQueue, sizeof kClusterTransmitQueue - 1);
  if (xecReturnCode reason =
          rriPutToQueue(c, queue, &md, kStopNoticePutOptions, uint32_t(length), notice)) {
    rrxError(&c->errorBlock, rrcE_XKPUT_FAILED, int32_t(reason), 0, 48, queue, 48, c->qmgrName, 0,
             nullptr);
    return rrcE_XKPUT_FAILED;
  }
  return 0;
}

// The stopped entry of a channel that had none.
xecReturnCode addStoppedEntry(RWRK* c, const std::vector<uint8_t>& record) {
  uint8_t* added = nullptr;
  xecReturnCode rc = rriAddStatusEntry(record.data(), rriADD_INITIATOR, &added, c);
  // The entry pointer decides, not rc: once there is an entry, the work goes on and the result is
  // 0.
  if (added == nullptr) return rc;
  RSTE& e = *reinterpret_cast<RSTE*>(added);
  {
    // The block ends the change before the cache is told and the record saved, so both follow the
    // finished entry.
    status::EntryChange change(e);
    e.state = e.savedState = rriSTATE_STOPPED;
    e.owned = 0;
  }
  status::tellCache(c, e, rriSTATE_STOPPED);
  if (keepsSavedStatus(status::channelTypeOf(e))) saveStatusRecord(c, e);
  return 0;
}

// What the stop found among the channel's entries.
struct Found {
  bool any = false;
  bool active = false;  // one of them ran or had an agent
  bool agent = false;   // one of them had an agent
  RSTE* first = nullptr;
};

// Must run before rriStopChannel changes the entry. A running entry with an agent would, after
// mode 1, read as stopped and perhaps unowned, and the stop would then be reported as not active.
void note(Found& f, RSTE& e) {
  f.any = true;
  f.agent = f.agent || e.owned != 0;
  f.active = f.active || e.owned != 0 || e.state == rriSTATE_RUNNING;
  // Several entries can carry the same channel name. Keeping the first gives one event for the
  // whole stop.
  if (f.first == nullptr) f.first = &e;
}

}  // namespace
}  // namespace xk::control

using namespace xk::control;

XCS_BEGIN_C

xecReturnCode rriStopChannel(uint8_t* statusEntry, void*, uint32_t mode, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriStopChannel);
  // An unknown mode changes nothing here and still gives 0. rrxStopChannel refuses it earlier with
  // an error.
  if (mode >= kModeCount) return trace.exit(0);
  const StopMode& m = kModes[mode];
  RSTE& e = *reinterpret_cast<RSTE*>(statusEntry);
  {
    xk::status::EntryChange change(e);
    if (m.setStopped) e.state = rriSTATE_STOPPED;
    // Without an owner there is no agent to act on the request, so the flag is left alone.
    if (m.requestStop && e.owned != 0) e.stopRequested = 1;
  }
  if (keepsSavedStatus(xk::status::channelTypeOf(e))) {
    {
      xk::status::EntryChange change(e);
      // This runs in every mode. In modes 2 to 5 the state was not touched, so the entry's present
      // state is what gets saved.
      e.savedState = e.state;
    }
    saveStatusRecord(c, e);
  }
  // Comes after the save, so in mode 1 the stopped state is already recorded when the agent's job
  // is ended.
  if (m.endJob && e.owned != 0) {
    cccJobTarget target = {e.ownerPid, e.ownerThread, e.ownerStartStamp};
    if (cccJobKill(&target, e.agentFlags & rriAGENT_THREADED) == 0) {
      xk::status::EntryChange change(e);
      // The entry is given up here once the job has been ended. An earlier stop request goes too,
      // so it cannot reach the next owner.
      e.owned = 0;
      e.stopRequested = 0;
    } else {
      // The entry stays owned. The failure shows only in the error block, as the function returns
      // 0 regardless.
      rrxError(&c->errorBlock, rrcE_STOP_NOT_AVAILABLE, 0, 0, 20, e.channelName, 0, nullptr, 0,
               nullptr);
    }
  }
  return trace.exit(0);
}

xecReturnCode rrxStopChannel(const char* channelName, uint32_t statusOnly, uint32_t mode,
                             uint8_t* statusEntry, uint32_t, RWRK* c, void* cacheConnection) {
  xk::FunctionTrace trace(xk::fn::rrxStopChannel);
  if (mode >= kModeCount) {
    rrxError(&c->errorBlock, rrcE_BAD_PARAMETER, int32_t(mode), 0, 0, nullptr, 0, nullptr, 0,
             nullptr);
    return trace.exit(rrcE_BAD_PARAMETER);
  }
  const StopMode& m = kModes[mode];
  // Its destructor gives back the mutex and any connection made here, which is why the many early
  // returns need no cleanup.
  ControlScope scope(c);
  if (statusOnly == 0) {
    if (xecReturnCode rc = scope.connect()) return trace.exit(rc);
  }
  if (xecReturnCode rc = scope.lockTable()) return trace.exit(rc);
  Found found;
  if (statusEntry != nullptr) {
    note(found, *reinterpret_cast<RSTE*>(statusEntry));
    rriStopChannel(statusEntry, nullptr, mode, c);
  } else {
    if (statusOnly == 0) {
      // Done before the walk, or an entry whose agent died would count as active and the stop
      // would seem to have reached an agent.
      if (xecReturnCode rc = reclaimDeadAgents(c, channelName, false)) return trace.exit(rc);
    }
    xecReturnCode walked =
        xk::status::walkEntries(c, xk::status::Orphans::keep, nullptr, false, [&](RSTE& e) {
          if ((e.inUse != 0 || e.state == rriSTATE_RUNNING) &&
              xk::status::sameName(e.channelName, channelName)) {
            note(found, e);
            rriStopChannel(reinterpret_cast<uint8_t*>(&e), nullptr, mode, c);
          }
          return true;
        });
    if (walked != 0) return trace.exit(walked);
  }
  // A status-only stop ends with 0 even when no entry matched. It needs neither a connection nor
  // the definition.
  if (statusOnly != 0) return trace.exit(0);

  CacheLookup cache(c, cacheConnection);
  std::vector<uint8_t> record;
  bool fromCache = false;
  if (xecReturnCode rc =
          findDefinition(c, channelName, CacheUse::clusterChannels, cache, record, fromCache))
    return trace.exit(rc);
  ChannelDefinition d;
  std::memcpy(&d, record.data(), sizeof d);
  if (fromCache && d.ChannelType == XKCHT_CLUSSDR) cache.writeState(rriSTATE_STOPPED);
  if (d.ChannelType == XKCHT_CLNTCONN) {
    rrxError(&c->errorBlock, rrcE_BAD_CHANNEL_TYPE, d.ChannelType, 0, 20, channelName, 0, nullptr,
             0, nullptr);
    return trace.exit(rrcE_BAD_CHANNEL_TYPE);
  }
  // The step is skipped only when entries exist and all are idle. For mode 0, no entry or a
  // running one gives the step; an entry already stopped leaves the queue alone.
  if (m.queueStep && !(found.any && !found.active)) {
    xecReturnCode rc = 0;
    if (d.ChannelType == XKCHT_SENDER || d.ChannelType == XKCHT_SERVER)
      rc = stopTransmissionQueue(c, d);
    else if (d.ChannelType == XKCHT_CLUSSDR)
      rc = putStopNotice(c, channelName);
    if (rc != 0) return trace.exit(rc);
  }
  if (!found.any) {
    // Only modes 4 and 5 end here, having nothing to act on. Modes 0 to 3 create a stopped entry,
    // and 0 and 1 also raise the event, without an entry.
    if (!m.createEntry) {
      rrxError(&c->errorBlock, rrcW_CHANNEL_NOT_ACTIVE, 0, 0, 20, channelName, 0, nullptr, 0,
               nullptr);
      return trace.exit(rrcW_CHANNEL_NOT_ACTIVE);
    }
    if (xecReturnCode rc = addStoppedEntry(c, record)) return trace.exit(rc);
    if (m.event) raiseStopped(c, channelName, nullptr);
    return trace.exit(0);
  }
  // The entries may already have been set to stopped, yet the caller gets the warning and no event
  // is raised, because no agent was there to stop.
  if (!found.agent) {
    rrxError(&c->errorBlock, rrcW_CHANNEL_NOT_ACTIVE, 0, 0, 20, channelName, 0, nullptr, 0,
             nullptr);
    return trace.exit(rrcW_CHANNEL_NOT_ACTIVE);
  }
  if (m.event) raiseStopped(c, channelName, found.first);
  return trace.exit(0);
}

XCS_END_C
