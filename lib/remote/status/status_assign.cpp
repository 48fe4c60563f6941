// Giving a status entry to a starting agent (with the active-channel limit, duplicates and
// the adoption of an orphaned agent), and releasing it at the agent's end.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "agent_services.h"
#include "channel_event.h"
#include "return_codes.h"
#include "status_access.h"
#include "storage.h"
#include "trace.h"
#include "xkcd.h"

namespace {

using namespace xk::status;
using xk::wire::ChannelDefinition;

constexpr int kDefaultRequesterTimeout = 15;
constexpr unsigned kRequesterSecondChanceUnits = 5;

// The AdoptNewMCA bit of a channel type; 0 for types never adopted.
uint16_t adoptBit(int32_t type) {
  switch (type) {
    case XKCHT_SENDER: return 0x1;
    case XKCHT_SERVER: return 0x2;
    case XKCHT_RECEIVER: return 0x4;
    case XKCHT_CLUSRCVR: return 0x8;
    default: return 0;
  }
}
constexpr uint16_t kAdoptFastpath = 0x10;
constexpr uint8_t kAgentFlagFastpath = 0x04;

bool sendingType(int32_t type) {
  return type == XKCHT_SENDER || type == XKCHT_CLUSSDR || type == XKCHT_SERVER;
}

bool blank(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] != ' ' && text[i] != '\0') return false;
  return true;
}

int requesterTimeout() {
  const char* value = getenv("XKREQUESTER_TIMEOUT");
  return value != nullptr ? atoi(value) : kDefaultRequesterTimeout;
}

void pause(unsigned units) { usleep(useconds_t(units) * waitUnitMs() * 1000u); }

// The agent flags an entry keeps from the context and the session.
uint8_t agentFlagsOf(const RWRK* c) {
  uint8_t flags = uint8_t(c->agentFlags & 0x3);
  if (c->agentFlags & 0x8) flags |= kAgentFlagFastpath;
  if (c->session != nullptr && c->session->callingSide != 0) flags |= 0x8;
  return flags;
}

// One assignment: the scan and what follows it, with the table mutex held by `lock`.
class Assignment {
 public:
  Assignment(const uint8_t* definition, uint32_t action, RWRK* c, TableLock& lock)
      : def_(definition), action_(action), c_(c), lock_(lock),
        type_(channelTypeOf(definition)) {
    std::memcpy(name_, definition, sizeof name_);
  }

  xecReturnCode run(uint8_t** out) {
    for (;;) {
      Pending p = scan();
      if (rc_ != 0) return rc_;
      if (p.kind == Pending::none) return complete(out);
      if (!settle(p)) return rc_;
    }
  }

 private:
  struct Pending {
    enum Kind { none, requester, adopt, duplicate } kind = none;
    RSTE* entry = nullptr;
  };

  Pending scan() {
    RSTH* h = headerOf(c_);
    limitCounter_ = limit(h);
    match_ = nullptr;
    free_ = nullptr;
    Pending p;
    rc_ = 0;
    xecReturnCode walked = walkEntries(c_, Orphans::cleanNamed, name_, false, [&](RSTE& e) {
      if (e.inUse == 0) {
        if (free_ == nullptr) free_ = &e;
        return true;
      }
      if (e.owned != 0 || e.state == rriSTATE_INITIALIZING) --limitCounter_;
      if (!sameName(e.channelName, name_)) return true;
      if (e.owned == 0) {
        if (e.state == rriSTATE_STOPPED && (action_ == rriADD_ACCEPT || action_ == rriADD_INITIATOR)) {
          rrxError(&c_->errorBlock, rrcE_CHANNEL_DISABLED, 0, 0, 20, name_, 0, nullptr, 0, nullptr);
          rc_ = rrcE_CHANNEL_DISABLED;
          return false;
        }
        match_ = &e;
        return true;
      }
      if (e.state == rriSTATE_REQUESTING && !requesterWaited_) p = {Pending::requester, &e};
      else if (!adopted_ && adoptionApplies(e)) p = {Pending::adopt, &e};
      else if (isDuplicate(e)) p = {Pending::duplicate, &e};
      return p.kind == Pending::none;
    });
    if (walked != 0) rc_ = walked;
    return p;
  }

  // The active-channel limit: the explicit setting, else one more than the table can hold.
  int32_t limit(const RSTH* h) const {
    if (c_->config.loaded != 0 && c_->config.maxActiveGiven == 1) return c_->config.maxActiveChannels;
    return int32_t((h->tableSize - h->firstEntry) / rriSTATUS_ENTRY_LENGTH) + 1;
  }

  bool adoptionApplies(const RSTE& e) const {
    const RSES* s = c_->session;
    uint16_t setting = c_->config.adoptNewMCA;
    if (s == nullptr || s->callingSide != 0 || (setting & adoptBit(type_)) == 0) return false;
    return (setting & kAdoptFastpath) != 0 || (e.agentFlags & kAgentFlagFastpath) == 0;
  }

  bool isDuplicate(const RSTE& e) const {
    if (sendingType(type_)) return true;
    if (type_ != XKCHT_RECEIVER && type_ != XKCHT_CLUSRCVR && type_ != XKCHT_REQUESTER) return false;
    constexpr size_t at = offsetof(ChannelDefinition, ConnectionName);
    if (std::memcmp(e.definition + at, def_ + at, sizeof ChannelDefinition::ConnectionName) != 0)
      return false;
    const RSES* s = c_->session;
    if (s == nullptr || blank(s->partnerQMgrName, sizeof s->partnerQMgrName)) return true;
    return std::memcmp(s->partnerQMgrName, e.partnerQMgrName, sizeof e.partnerQMgrName) == 0;
  }

  // Deals with what stopped the scan; true when the scan is to run again.
  bool settle(const Pending& p) {
    switch (p.kind) {
      case Pending::requester:
        requesterWaited_ = true;
        return waitForRequester(*p.entry);
      case Pending::adopt:
        adopted_ = true;
        return adopt(*p.entry);
      case Pending::duplicate:
        return duplicate(*p.entry);
      case Pending::none:
        break;
    }
    return false;
  }

  // Waits, without the mutex, for the previous requesting agent to let the entry go.
  bool waitForRequester(RSTE& e) {
    int seconds = requesterTimeout();
    if (seconds < 1) return true;
    uint16_t generation = e.generation;
    lock_.release();
    for (int i = 0; i < seconds; ++i) {
      pause(1);
      if (e.owned == 0 || e.inUse == 0 || e.generation != generation) break;
    }
    return retake();
  }

  bool adopt(RSTE& e) {
    uint32_t held = 0, rescan = 0;
    rc_ = rriAdoptMCA(def_, &e, &held, &rescan, c_);
    if (rc_ == 0 && (type_ == XKCHT_SENDER || type_ == XKCHT_SERVER)) {
      // The transmission queue is checked without the table mutex: it may wait a minute.
      lock_.release();
      rc_ = rriCheckXmitQueue(def_, c_);
      if (rc_ == 0 && !retake()) return false;
    }
    if (rc_ != 0) return false;
    if (rescan != 0) return true;
    if (isDuplicate(e)) return duplicate(e);
    return true;
  }

  bool duplicate(RSTE& e) {
    if (type_ == XKCHT_REQUESTER && !requesterSecondChance_) {
      requesterSecondChance_ = true;
      lock_.release();
      pause(kRequesterSecondChanceUnits);
      return retake();
    }
    rc_ = rrcE_CHANNEL_IN_USE;
    if (action_ != rriADD_INITIATOR) {
      rrxError(&c_->errorBlock, rrcE_CHANNEL_IN_USE, 0, 0, 20, name_, 0, nullptr, 0, nullptr);
    } else if (e.state == rriSTATE_STOPPING) {
      EntryChange change(e);
      e.state = rriSTATE_STARTING_DEFERRED;
    }
    return false;
  }

  bool retake() {
    rc_ = lock_.retake();
    return rc_ == 0;
  }

  // A fresh entry: the first free one, or a new one at the end of the table.
  RSTE* freshEntry() {
    RSTH* h = headerOf(c_);
    RSTE* e = free_;
    if (e == nullptr) {
      if (h->endOffset + rriSTATUS_ENTRY_LENGTH > h->tableSize) return nullptr;
      e = entryAt(h, h->endOffset);
      std::memset(e, 0, rriSTATUS_ENTRY_LENGTH);
      std::memcpy(e->eyeCatcher, RSTE_EYECATCHER, 4);
      e->version = rriSTATUS_ENTRY_VERSION;
      e->entryLength = uint16_t(rriSTATUS_ENTRY_LENGTH);
      h->endOffset += rriSTATUS_ENTRY_LENGTH;
    }
    EntryChange change(*e);
    e->generation = ++h->generation;
    std::memset(reinterpret_cast<uint8_t*>(e) + rriSTATUS_DATA_OFFSET, 0, rriSTATUS_DATA_LENGTH);
    bool noRetry = c_->session != nullptr && (c_->session->sessionFlags & rriSESSION_NO_RETRY) != 0;
    ChannelDefinition d;
    std::memcpy(&d, def_, sizeof d);
    e->longRetriesLeft = noRetry ? 0 : uint32_t(d.LongRetryCount);
    e->shortRetriesLeft = noRetry ? 0 : uint32_t(d.ShortRetryCount);
    e->state = rriSTATE_STARTING;
    return e;
  }

  xecReturnCode complete(uint8_t** out) {
    RSTE* e = match_;
    if (e == nullptr) {
      if ((e = freshEntry()) == nullptr) {
        rrxError(&c_->errorBlock, rrcE_STATUS_TABLE_FULL, 0, 0, 20, name_, 0, nullptr, 0, nullptr);
        return rrcE_STATUS_TABLE_FULL;
      }
      tellCache(c_, *e, e->state);
    } else if (action_ == rriADD_INITIATOR && e->state == rriSTATE_INITIALIZING) {
      return rrcW_ALREADY_STARTED;
    }
    fillEntry(*e, def_);
    xecReturnCode result = 0;
    if (limitCounter_ < 1 && e->state != rriSTATE_INITIALIZING && action_ != rriADD_PING) {
      rriEvent(rriEVENT_NOT_ACTIVATED, 0, name_, nullptr, c_, reinterpret_cast<uint8_t*>(e));
      if (action_ != rriADD_INITIATOR)
        rrxError(&c_->errorBlock, rrcE_MAX_ACTIVE_CHANNELS, limit(headerOf(c_)), 0, 0, nullptr, 0,
                 nullptr, 0, nullptr);
      if (!sendingType(type_)) return rrcE_MAX_ACTIVE_CHANNELS;
      EntryChange change(*e);
      e->heldBack = 1;
      e->state = rriSTATE_STARTING;
      result = rrcE_MAX_ACTIVE_CHANNELS;
    } else {
      EntryChange change(*e);
      e->heldBack = 0;
      markStarted(*e, action_, c_);
    }
    handOver(*e, c_);
    *out = reinterpret_cast<uint8_t*>(e);
    return result;
  }

 public:
  // Steps shared with a client connection's private entry.
  static void fillEntry(RSTE& e, const uint8_t* definition) {
    EntryChange change(e);
    std::memcpy(e.channelName, definition, sizeof e.channelName);
    std::memcpy(e.definition, definition, sizeof e.definition);
    e.changeTime = uint32_t(std::time(nullptr));
    e.statusDataLength = uint16_t(e.entryLength - rriSTATUS_DATA_OFFSET);
    e.messages = e.bytesSent = e.bytesReceived = e.batches = 0;
    e.buffersSent = e.buffersReceived = 0;
    e.conversationToken = 0;
  }

  static void markStarted(RSTE& e, uint32_t action, RWRK* c) {
    if (action == rriADD_INITIATOR) {
      e.state = rriSTATE_INITIALIZING;
      e.owned = 0;
      return;
    }
    bool keepState = action == rriADD_PING &&
                     (e.state == rriSTATE_STOPPED || e.state == rriSTATE_RETRYING);
    if (!keepState) e.state = rriSTATE_BINDING;
    e.owned = 1;
    e.agentFlags = uint8_t(agentFlagsOf(c) | (e.agentFlags & kEntryStartedByCommand));
  }

  static void handOver(RSTE& e, RWRK* c) {
    tellCache(c, e, e.state);
    EntryChange change(e);
    e.stopRequested = 0;
    recordOwner(e);
    e.inUse = 1;
  }

 private:
  const uint8_t* def_;
  uint32_t action_;
  RWRK* c_;
  TableLock& lock_;
  int32_t type_;
  char name_[20];
  int32_t limitCounter_ = 0;
  RSTE* match_ = nullptr;
  RSTE* free_ = nullptr;
  xecReturnCode rc_ = 0;
  bool requesterWaited_ = false;
  bool adopted_ = false;
  bool requesterSecondChance_ = false;
};

// A client connection has no shared entry: a private one, freed at its end.
xecReturnCode privateEntry(const uint8_t* definition, uint32_t action, uint8_t** out, RWRK* c) {
  void* area = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::rriAddStatusEntry, rriCLIENT_STATUS_ENTRY_LENGTH, 0, &area);
  if (rc != 0) {
    rrxError(&c->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  std::memset(area, 0, rriCLIENT_STATUS_ENTRY_LENGTH);
  RSTE& e = *static_cast<RSTE*>(area);
  std::memcpy(e.eyeCatcher, RSTE_EYECATCHER, 4);
  e.version = rriSTATUS_ENTRY_VERSION;
  e.entryLength = uint16_t(rriSTATUS_DATA_LENGTH);
  Assignment::fillEntry(e, definition);
  Assignment::markStarted(e, action, c);
  Assignment::handOver(e, c);
  *out = static_cast<uint8_t*>(area);
  return 0;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rriAddStatusEntry(const uint8_t* definition, uint32_t action, uint8_t** entry,
                                RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriAddStatusEntry);
  *entry = nullptr;
  if (channelTypeOf(definition) == XKCHT_CLNTCONN)
    return trace.exit(privateEntry(definition, action, entry, c));
  if (xecReturnCode rc = rrxAccessStatusTable(1, c)) return trace.exit(rc);
  TableLock lock(c);
  if (lock.result() != 0) return trace.exit(lock.result());
  Assignment assignment(definition, action, c, lock);
  return trace.exit(assignment.run(entry));
}

xecReturnCode rriDeleteStatusEntry(uint8_t* entry, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriDeleteStatusEntry);
  if (entry == nullptr) return trace.exit(0);
  RSTE& e = *reinterpret_cast<RSTE*>(entry);
  if (channelTypeOf(e) == XKCHT_CLNTCONN)
    return trace.exit(xcsFreeMem(xk::component::kRemoteQueueProcessor, entry));
  if (xecReturnCode rc = rrxAccessStatusTable(0, c)) return trace.exit(rc);
  TableLock lock(c);
  if (lock.result() != 0) return trace.exit(lock.result());
  if (e.state == rriSTATE_STOPPING || e.state == rriSTATE_NONE) {
    {
      EntryChange change(e);
      e.inUse = 0;
      ++e.generation;
    }
    tellCache(c, e, rriSTATE_INACTIVE);
  } else {
    // The entry keeps the channel's status, and the ending agent gives it up: the channel is
    // then stopped or retrying, not in use by an agent that is gone, and the initiator's scan
    // retries it. An agent on a thread ends while its process goes on; a channel program has
    // released the status table before its process ends, so its end could not do it either.
    // A server connection's entry stays owned: each client has an instance of its own, and a
    // stopped one that no agent owns would refuse every later client of the channel.
    if (channelTypeOf(e) != XKCHT_SVRCONN && ownedByThisThread(e)) {
      EntryChange change(e);
      e.owned = 0;
    }
    tellCache(c, e, e.state);
  }
  return trace.exit(0);
}

XCS_END_C
