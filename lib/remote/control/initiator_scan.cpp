// The channel initiator's periodic scan of the status table: agents that died, channels due to
// start or retry within the active-channel limit, those that gave up, and the next sleep.
#include <cstdio>
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_control.h"
#include "channel_event.h"
#include "control_scope.h"
#include "error_block.h"
#include "function_ids.h"
#include "holder_liveness.h"
#include "initiator.h"
#include "initiator_agents.h"
#include "return_codes.h"
#include "status_access.h"
#include "status_table.h"
#include "trace.h"
#include "xkcd.h"

namespace xk::control {
namespace {

using wire::ChannelDefinition;

// Decides, in two passes under one table lock, which channels to start now and how long the
// initiator sleeps. The walk cleans up after dead agents, counts used slots and asks nextEvent for
// each remaining entry's wait or overdue time; waits shorten the sleep, overdue entries go into a
// DueList. The second pass visits that list, most overdue first, and starts an entry, moves it to
// STARTING when no slot is free, or stops it when its retries are used up. The clock value taken
// at the start of the scan is shared through the settings, so that throttle, stamps and waits
// agree.
constexpr int32_t kLongestSleep = 3600;
constexpr int32_t kSleepAfterStart = 60;
constexpr time_t kDeadAgentAge = 300;
constexpr int32_t kThreadMcaType = 0x2;
constexpr uint8_t kListStartFlag = 0x2;

// Returns a copy, so changing it does not change the entry; memcpy also works whatever the
// alignment of the bytes in the entry.
ChannelDefinition definitionOf(const RSTE& e) {
  ChannelDefinition d;
  std::memcpy(&d, e.definition, sizeof d);
  return d;
}

void timeText(time_t t, char (&out)[20]) {
  struct tm parts;
  localtime_r(&t, &parts);
  // The text is 19 characters, which with its null fills the 20 bytes exactly.
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &parts);
}

void setState(RWRK* c, RSTE& e, uint8_t state) {
  {
    // The inner block ends the EntryChange before tellCache is called with the new state.
    status::EntryChange change(e);
    e.state = state;
  }
  status::tellCache(c, e, state);
  c->errorBlock.reason = 0;
}

// A channel out of retries is stopped; one that an operator started is told of as stopped.
void stopForGood(RWRK* c, RSTE& e) {
  setState(c, e, rriSTATE_STOPPED);
  if ((e.agentFlags & status::kEntryStartedByCommand) == 0) return;
  {
    // Clearing the flag makes the stopped event a single one: a later call for the same entry
    // returns above unless the flag is set again.
    status::EntryChange change(e);
    e.agentFlags &= uint8_t(~status::kEntryStartedByCommand);
  }
  constexpr int32_t kStoppedQualifier = 10;
  rriEvent(rriEVENT_STOPPED, kStoppedQualifier, e.channelName, nullptr, c,
           reinterpret_cast<uint8_t*>(&e));
  c->errorBlock.reason = 0;
}

bool deadAgent(RWRK* c, RSTE& e, time_t now) {
  // Both stamps must be more than 300 seconds old before the process is looked up, so a busy or
  // recently started agent costs no query.
  if (e.owned == 0 || now - time_t(e.activityTime) <= kDeadAgentAge ||
      now - time_t(e.startCheckTime) <= kDeadAgentAge)
    return false;
  if (status::ownerAlive(e)) {
    // A living owner is not looked up again for another 300 seconds.
    e.startCheckTime = uint32_t(now);
    return false;
  }
  // The warning comes before cleanOrphan, while the entry still describes the dead agent.
  warnAgentGone(c, e, xecP_E_INVALID_PID, fn::riiCheckChannels);
  status::cleanOrphan(c, e);
  return true;
}

// Kept apart from every real wait, since a negative result otherwise means seconds to sleep.
constexpr int64_t kNoEvent = INT64_MIN;

// When the entry's next event is: negative, seconds still to wait; zero or more, overdue.
int64_t nextEvent(RWRK* c, RSTE& e, time_t now) {
  // An owned entry never comes back as due: its agent is at work, so the scan only looks again
  // after 5, 10 or 60 seconds or not at all.
  const bool owner = e.owned != 0;
  const int64_t elapsed = int64_t(now) - int64_t(e.changeTime);
  const ChannelDefinition d = definitionOf(e);
  switch (e.state) {
    case rriSTATE_STOPPING:
      return owner ? -10 : kNoEvent;
    case rriSTATE_RETRYING:
      if (owner) return -10;
      // Short retries are used up before long ones. With an interval of 60, a change 40 seconds
      // ago gives -20, a wait of 20 seconds; a change 75 seconds ago gives 15, overdue by 15.
      if (e.shortRetriesLeft > 0) return elapsed - d.ShortRetryInterval;
      if (e.longRetriesLeft > 0) return elapsed - d.LongRetryInterval;
      stopForGood(c, e);
      return kNoEvent;
    case rriSTATE_STARTING:
      return owner ? -10 : elapsed;
    case rriSTATE_INITIALIZING: {
      if (owner) return -60;
      // A started agent has 60 seconds to take its entry. After that a living process is left
      // alone, and a missing one makes the entry due for another start.
      const int64_t due = elapsed - 60;
      return due >= 0 && status::ownerAlive(e) ? kNoEvent : due;
    }
    case rriSTATE_STARTING_DEFERRED:
      // Zero makes the entry due at once, yet behind those that have been overdue for longer.
      return owner ? -5 : 0;
    default:
      return kNoEvent;
  }
}

// The due entries, most overdue first, linked through their table offsets.
class DueList {
 public:
  // Links are offsets from the table header, and 0 ends the list, which works because the header
  // itself sits at offset 0. The links live in the entries, so the table lock must be held as long
  // as the list is used.
  explicit DueList(RSTH* h) : h_(h) {}
  void add(RSTE& e, int64_t overdue) {
    e.overdueSeconds = int32_t(overdue > INT32_MAX ? INT32_MAX : overdue);
    uint32_t* link = &head_;
    // Stops at the first entry that is not more overdue: adding 30 to 50, 20 gives 50, 30, 20, and
    // an equal one goes in front of its equal.
    while (*link != 0 && status::entryAt(h_, *link)->overdueSeconds > e.overdueSeconds)
      link = &status::entryAt(h_, *link)->dueLink;
    e.dueLink = *link;
    *link = uint32_t(reinterpret_cast<uint8_t*>(&e) - reinterpret_cast<uint8_t*>(h_));
  }
  template <class Visit>
  void forEach(Visit visit) {
    for (uint32_t at = head_; at != 0;) {
      RSTE& e = *status::entryAt(h_, at);
      // The next link is taken before the visit and the entry's own is cleared. Links left behind
      // when a visit ends the list early do no harm, since add overwrites them and a new list
      // starts at 0.
      at = e.dueLink;
      e.dueLink = 0;
      if (!visit(e)) break;
    }
  }

 private:
  RSTH* h_;
  uint32_t head_ = 0;
};

int32_t startSlots(RWRK* c, RSTH* h) {
  // A configured limit is also published in the table header. Without one, the count is one more
  // than the entries the table has room for, so that a full table still leaves a slot above zero.
  if (c->config.loaded != 0 && c->config.maxActiveGiven == 1) {
    h->maxActiveChannels = uint32_t(c->config.maxActiveChannels);
    return c->config.maxActiveChannels;
  }
  return int32_t((h->tableSize - h->firstEntry) / rriSTATUS_ENTRY_LENGTH) + 1;
}

int32_t boundedSleep(const RWRK* c, int32_t candidate) {
  const int32_t discint = c->config.loaded != 0 ? c->config.chinitDiscint : 0;
  // The lower bound is applied last and so wins: a candidate of 3600 with a chinitDiscint of 1800
  // gives 1800, but a chinitDiscint of 1 with a minWait of 5 gives 5.
  if (discint > 0 && candidate > discint) candidate = discint;
  const int32_t minWait = initiatorSettings().minWait;
  return candidate < minWait ? minWait : candidate;
}

}  // namespace

void noteStartedAgent(RSTE& e, pid_t pid) {
  // An agent that already owns the entry has its own process data there, which must not be
  // overwritten.
  if (e.owned != 0) return;
  // Until the agent takes the entry, the scan knows it by its process and start stamp.
  status::EntryChange change(e);
  e.ownerPid = uint32_t(pid);
  e.ownerStartStamp = xllStartStamp(xllProcessStartTime(pid));
}

void startEntryAgent(RWRK* c, RSTE& e) {
  const ChannelDefinition d = definitionOf(e);
  const bool list = (e.agentFlags & kListStartFlag) != 0;
  // The flag is lent to the context for this one start and taken back only if it was set here, so
  // a caller's own flag survives.
  const bool setHere = list && (c->agentFlags & rriAGENT_START_LIST) == 0;
  if (setHere) c->agentFlags |= rriAGENT_START_LIST;
  pid_t pid = 0;
  xecReturnCode rc =
      rriStartChannel(nullptr, (d.MCAType & kThreadMcaType) ? 1 : 0, e.channelName, &pid, c);
  if (setHere) c->agentFlags &= uint16_t(~rriAGENT_START_LIST);
  if (rc == 0) {
    {
      status::EntryChange change(e);
      // A fresh stamp keeps deadAgent from checking the new agent for 300 seconds.
      e.startCheckTime = uint32_t(initiatorSettings().now);
    }
    noteStartedAgent(e, pid);
  } else if (rc == rrcE_CHANNEL_IN_USE) {
    // The channel already has an agent, so this is no failure and the entry keeps its state.
    c->errorBlock.reason = 0;
  } else {
    // The start failed; the entry waits out its retry interval, counted from the changeTime the
    // scan has just set.
    setState(c, e, rriSTATE_RETRYING);
  }
}

}  // namespace xk::control

using namespace xk::control;

XCS_BEGIN_C

xecReturnCode riiCheckChannels(RWRK* c, RSTI* slot, int32_t* sleepMs, uint32_t verboseArg) {
  // The result is 0 on every path, even when the table cannot be reached or locked; the caller
  // learns only the sleep.
  xk::FunctionTrace trace(xk::fn::riiCheckChannels);
  const bool verbose = verboseArg != 0 || (c->agentFlags & rriAGENT_VERBOSE) != 0;
  InitiatorSettings& s = initiatorSettings();
  if (!s.initialised) SetPerformanceVariables(verbose);
  *sleepMs = boundedSleep(c, kLongestSleep) * 1000;
  // The sleep is already filled in, so the early returns below leave a usable value.
  if (rrxAccessStatusTable(0, c) != 0) return trace.exit(0);
  xk::status::TableLock lock(c);
  if (lock.result() != 0) return trace.exit(0);
  const time_t now = s.now = initiatorClock();
  char text[20];
  slot->wakeups = 0;
  if (verbose) {
    timeText(now, text);
    std::printf("CheckChannels %19.19s\n", text);
  }
  RSTH* h = xk::status::headerOf(c);
  int32_t slots = startSlots(c, h);
  int32_t sleep = kLongestSleep;
  int32_t waiting = 0;
  DueList due(h);
  // This pass starts nothing: the free slots are known only once every active entry has been
  // counted, and the order only once all due entries are listed.
  xecReturnCode walked =
      xk::status::walkEntries(c, xk::status::Orphans::keep, nullptr, false, [&](RSTE& e) {
        if (e.inUse == 0 || deadAgent(c, e, now)) return true;
        if (verbose) {
          timeText(time_t(e.changeTime), text);
          std::printf("%c%s%s %20.20s %19.19s", e.owned ? '*' : ' ',
                      (e.agentFlags & kListStartFlag) ? ">>" : "  ", ChStatus(e.state),
                      e.channelName, text);
        }
        // An entry being initialised takes a slot even before its agent owns it.
        if (e.owned != 0 || e.state == rriSTATE_INITIALIZING) --slots;
        const int64_t d = nextEvent(c, e, now);
        if (e.owned == 0 && (e.state == rriSTATE_STARTING || e.state == rriSTATE_STARTING_DEFERRED))
          ++waiting;
        if (d == kNoEvent) {
          if (verbose) std::printf("\n");
        } else if (d < 0) {
          // The shortest wait of all entries becomes the sleep.
          if (-d < sleep) sleep = int32_t(-d);
          if (verbose) std::printf(" Next Event = %ld\n", long(-d));
        } else {
          if (verbose) std::printf(" Overdue    = %ld\n", long(d));
          due.add(e, d);
        }
        return true;
      });
  if (walked != 0) return trace.exit(0);
  if (verbose) std::printf("Slots(%ld) Waiting(%d)\n", long(slots), int(waiting));

  due.forEach([&](RSTE& e) {
    // This check also guarantees that one of the two counters is not zero when a retry is taken
    // below.
    if (e.shortRetriesLeft == 0 && e.longRetriesLeft == 0) {
      stopForGood(c, e);
      return true;
    }
    const bool startable = e.state == rriSTATE_RETRYING || e.state == rriSTATE_STARTING ||
                           e.state == rriSTATE_STARTING_DEFERRED;
    // An INITIALIZING entry is started again even with no slot free, because the walk has already
    // counted its slot.
    if ((e.owned == 0 && slots > 0 && startable) || e.state == rriSTATE_INITIALIZING) {
      if (s.startInterval != -1) {
        if (int32_t wait = CheckChannelStart()) {
          // The throttle ends the whole pass; entries not yet visited keep their state and come up
          // again in the next scan.
          if (wait < sleep) sleep = wait;
          return false;
        }
      }
      if (verbose) std::printf("Starting %20.20s Slots(%ld)\n", e.channelName, long(slots));
      // The next scan then comes about when the new agent's 60 seconds to take its entry run out.
      if (sleep > kSleepAfterStart) sleep = kSleepAfterStart;
      if (e.state == rriSTATE_STARTING)
        rriEvent(rriEVENT_ACTIVATED, 0, e.channelName, nullptr, c, reinterpret_cast<uint8_t*>(&e));
      {
        xk::status::EntryChange change(e);
        // The new stamp starts those 60 seconds, and each start costs one retry: with 2 short and
        // 5 long left, two starts use the short ones and the third leaves 4 long.
        e.changeTime = uint32_t(now);
        if (e.shortRetriesLeft > 0)
          --e.shortRetriesLeft;
        else
          --e.longRetriesLeft;
      }
      if (e.state != rriSTATE_INITIALIZING) {
        // The state is set before the agent is started, so that a failed start can turn it to
        // RETRYING afterwards.
        setState(c, e, rriSTATE_INITIALIZING);
        --slots;
      }
      startEntryAgent(c, e);
    } else if (e.owned == 0 &&
               (e.state == rriSTATE_RETRYING || e.state == rriSTATE_STARTING_DEFERRED)) {
      rriEvent(rriEVENT_NOT_ACTIVATED, 0, e.channelName, nullptr, c,
               reinterpret_cast<uint8_t*>(&e));
      {
        xk::status::EntryChange change(e);
        // The stamp becomes the moment the entry fell due, so it keeps its rank while it waits in
        // STARTING. At time 1000, an entry overdue by 40 gets 960; at 1010 it counts as overdue by
        // 50.
        e.changeTime = uint32_t(now - e.overdueSeconds);
      }
      setState(c, e, rriSTATE_STARTING);
      ++waiting;
    }
    if (verbose) {
      timeText(time_t(e.changeTime), text);
      std::printf("%c%s %20.20s %19.19s \n", e.owned ? '*' : ' ', ChStatus(e.state), e.channelName,
                  text);
    }
    return true;
  });
  sleep = boundedSleep(c, sleep);
  h->waitingCount = uint16_t(waiting);
  slot->nextScan = uint32_t(now + sleep);
  // The shared table is let go before the last output, once the header and the slot are written.
  lock.release();
  if (verbose)
    std::printf("Slots(%ld) Waiting(%d) Sleep(%d)\n", long(slots), int(waiting), int(sleep));
  *sleepMs = sleep * 1000;
  return trace.exit(0);
}

XCS_END_C
