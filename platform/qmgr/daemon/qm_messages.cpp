// Putting and getting messages: context, distribution lists, transmission headers, browse
// cursors and locks, truncation, conversion, and trigger messages.
#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "byte_codec.h"
#include "names.h"
#include "open_options.h"
#include "queue_manager.h"
#include "text_convert.h"
#include "transmission_header.h"
#include "wire.h"

namespace xkqm {

namespace {

// At most one bit of this group may be set in a put; setContext counts them with bits() and then
// relies on that to compare and switch on the masked value directly.
constexpr int32_t kContextOptions = XKPMO_DEFAULT_CONTEXT | XKPMO_PASS_IDENTITY_CONTEXT |
                                    XKPMO_PASS_ALL_CONTEXT | XKPMO_SET_IDENTITY_CONTEXT |
                                    XKPMO_SET_ALL_CONTEXT | XKPMO_NO_CONTEXT;
// get treats a call as a browse when one of these is set, and refuses two or more.
constexpr int32_t kBrowseOptions =
    XKGMO_BROWSE_FIRST | XKGMO_BROWSE_NEXT | XKGMO_BROWSE_MSG_UNDER_CURSOR;
constexpr int32_t kSyncOptions =
    XKGMO_SYNCPOINT | XKGMO_NO_SYNCPOINT | XKGMO_SYNCPOINT_IF_PERSISTENT;

// Counts set bits, so a result above 1 means that options excluding each other were given
// together: BROWSE_FIRST with BROWSE_NEXT counts 2. The cast keeps a negative value well defined
// for the builtin.
int bits(int32_t v) { return __builtin_popcount(uint32_t(v)); }

// A message or correlation id of 24 zero bytes stands for "none given": a put then generates the
// message id, and a get does not match on that field.
bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The time of a put, GMT: "YYYYMMDD" and "HHMMSSTH" (hundredths).
// Writes v as its last `width` decimal digits (no formatting call on every put).
char* digits(char* out, int v, int width) {
  // Fills from the right, so leading zeros come by themselves: v = 7 with width 2 gives "07". No
  // terminating null is written, as the descriptor fields have a fixed width.
  for (int i = width - 1; i >= 0; --i, v /= 10) out[i] = char('0' + v % 10);
  // Returning the position after the last digit lets stampNow nest its calls, each writing where
  // the inner one ended.
  return out + width;
}

// Date and time come from one clock reading; two readings could pair the date of one day with the
// time of the next around midnight.
void stampNow(XKMD& md) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  time_t secs = tv.tv_sec;
  gmtime_r(&secs, &t);
  digits(digits(digits(md.putDate, t.tm_year + 1900, 4), t.tm_mon + 1, 2), t.tm_mday, 2);
  char* time = digits(digits(md.putTime, t.tm_hour, 2), t.tm_min, 2);
  // Microseconds become hundredths by dropping the rest: 123456 / 10000 = 12, written as "12".
  digits(digits(time, t.tm_sec, 2), int(tv.tv_usec / 10000), 2);
}

// Context is copied in two halves, identity here and origin in copyOrigin, because setContext may
// take them from different sources.
void copyIdentity(XKMD& to, const XKMD& from) {
  std::memcpy(to.userId, from.userId, sizeof to.userId);
  std::memcpy(to.accountingToken, from.accountingToken, sizeof to.accountingToken);
  std::memcpy(to.applicationIdData, from.applicationIdData, sizeof to.applicationIdData);
}

void copyOrigin(XKMD& to, const XKMD& from) {
  to.putApplicationType = from.putApplicationType;
  std::memcpy(to.putApplicationName, from.putApplicationName, sizeof to.putApplicationName);
  std::memcpy(to.putDate, from.putDate, sizeof to.putDate);
  std::memcpy(to.putTime, from.putTime, sizeof to.putTime);
  std::memcpy(to.applicationOriginData, from.applicationOriginData,
              sizeof to.applicationOriginData);
}

// Trigger message as an initiation queue carries it (684 bytes, integers native).
struct TriggerMessage {
  // The struct is copied byte for byte into the message body by triggerCheck, so field order and
  // sizes are the format its readers see. Text is padded with blanks, not terminated.
  char eyeCatcher[4];
  int32_t version;
  char queueName[48];
  char processName[48];
  char triggerData[64];
  int32_t applicationType;
  char applicationId[256];
  char environmentData[128];
  char userData[128];
};
// Pins the layout at compile time: 4 + 4 + 48 + 48 puts triggerData at 104, 64 + 4 more puts
// applicationId at 172, then 256 + 128 leads to userData at 556, and 128 to the end at 684.
static_assert(sizeof(TriggerMessage) == 684 && offsetof(TriggerMessage, triggerData) == 104 &&
              offsetof(TriggerMessage, applicationId) == 172 &&
              offsetof(TriggerMessage, userData) == 556);

// The distribution header's fixed part; its object and put-message records follow.
constexpr size_t kDistHeaderLength = 48;

}  // namespace

// Builds a 24-byte id: a 4-byte tag, 12 bytes from the queue manager's name, and a 64-bit counter
// at offset 16, high half first. The counter is what tells two ids of one queue manager apart;
// createDynamic draws its name suffixes from the same counter.
void QueueManager::generateMessageId(uint8_t* id) {
  std::memcpy(id, "XKM ", 4);
  padded(reinterpret_cast<char*>(id) + 4, 12, name_);
  uint64_t n = idCounter_++;
  xk::store_be32(id + 16, uint32_t(n >> 32));
  xk::store_be32(id + 20, uint32_t(n));
}

// Decides who the message claims to come from. It prepares a generated context from the
// connection, finds a saved one if the options pass context on, then overwrites the identity and
// origin fields of md according to the single context option. On failure md is left as it was.
Result QueueManager::setContext(Connection& c, Handle& h, XKMD& md, const PutRequest& rq) {
  int32_t ctx = rq.options & kContextOptions;
  if (bits(ctx) > 1) return fail(XKRC_OPTIONS_ERROR);
  // Starts as a copy of md, but the lines below replace every field that copyIdentity and
  // copyOrigin read, so nothing of the caller's own context leaks through.
  XKMD generated = md;
  std::memcpy(generated.userId, c.identity.userId, sizeof generated.userId);
  std::memcpy(generated.accountingToken, c.identity.token, sizeof generated.accountingToken);
  std::memset(generated.applicationIdData, ' ', sizeof generated.applicationIdData);
  // A user named in the put request wins over the one remembered when the queue was opened.
  // Without the option, or with both empty, the connection's user stays.
  std::string alternate = rq.alternateUser.empty() ? h.alternateUser : rq.alternateUser;
  if ((rq.options & XKPMO_ALTERNATE_USER_AUTHORITY) && !alternate.empty())
    padded(generated.userId, sizeof generated.userId, alternate);
  generated.putApplicationType = c.identity.applType;
  std::memcpy(generated.putApplicationName, c.identity.applName,
              sizeof generated.putApplicationName);
  stampNow(generated);
  std::memset(generated.applicationOriginData, ' ', sizeof generated.applicationOriginData);

  // Stays null if the context handle is valid but has not yet got a message; the switch then
  // passes on blank context instead of failing.
  const XKMD* saved = nullptr;
  if (ctx & (XKPMO_PASS_IDENTITY_CONTEXT | XKPMO_PASS_ALL_CONTEXT)) {
    // A stronger open option covers a weaker put option: passing identity is also allowed by a
    // handle opened to pass or set all context, and passing all by one opened to set all.
    int32_t needed = ctx == XKPMO_PASS_ALL_CONTEXT
                         ? XKOO_PASS_ALL_CONTEXT | XKOO_SET_ALL_CONTEXT
                         : XKOO_PASS_IDENTITY_CONTEXT | XKOO_PASS_ALL_CONTEXT |
                               XKOO_SET_IDENTITY_CONTEXT | XKOO_SET_ALL_CONTEXT;
    if (!(h.options & needed))
      return fail(ctx == XKPMO_PASS_ALL_CONTEXT ? XKRC_NOT_OPEN_FOR_PASS_ALL
                                                : XKRC_NOT_OPEN_FOR_PASS_IDENT);
    // The context handle is looked up in the same connection and must have been opened with
    // SAVE_ALL_CONTEXT, since get stores a message's context just for such handles.
    Handle* from = handleOf(c, rq.contextHandle);
    if (!from || !(from->options & XKOO_SAVE_ALL_CONTEXT)) return fail(XKRC_CONTEXT_HANDLE_ERROR);
    if (from->hasContext) saved = &from->context;
  }
  // Built once, on first use. Text fields hold blanks while the accounting token and application
  // type keep the zeros of the initializer.
  static const XKMD kBlank = [] {
    XKMD b{};
    std::memset(b.userId, ' ', sizeof b.userId);
    std::memset(b.applicationIdData, ' ', sizeof b.applicationIdData);
    std::memset(b.putApplicationName, ' ', sizeof b.putApplicationName);
    std::memset(b.putDate, ' ', sizeof b.putDate);
    std::memset(b.putTime, ' ', sizeof b.putTime);
    std::memset(b.applicationOriginData, ' ', sizeof b.applicationOriginData);
    return b;
  }();
  switch (ctx) {
    case XKPMO_NO_CONTEXT:
      copyIdentity(md, kBlank);
      copyOrigin(md, kBlank);
      break;
    case XKPMO_PASS_IDENTITY_CONTEXT:
      copyIdentity(md, saved ? *saved : kBlank);
      copyOrigin(md, generated);
      break;
    case XKPMO_PASS_ALL_CONTEXT:
      copyIdentity(md, saved ? *saved : kBlank);
      copyOrigin(md, saved ? *saved : kBlank);
      break;
    case XKPMO_SET_IDENTITY_CONTEXT:
      if (!(h.options & (XKOO_SET_IDENTITY_CONTEXT | XKOO_SET_ALL_CONTEXT)))
        return fail(XKRC_NOT_OPEN_FOR_SET_IDENT);
      // The identity fields of md stay as the caller filled them; the origin is generated all the
      // same.
      copyOrigin(md, generated);
      break;
    case XKPMO_SET_ALL_CONTEXT:
      if (!(h.options & XKOO_SET_ALL_CONTEXT)) return fail(XKRC_NOT_OPEN_FOR_SET_ALL);
      break;
    // Reached with DEFAULT_CONTEXT and also when no context option is given.
    default:
      copyIdentity(md, generated);
      copyOrigin(md, generated);
      break;
  }
  return {};
}

// Stores one message on one resolved queue. The checks come first, then the body is built, with a
// transmission prefix for a remote destination, and the size and depth limits are tested on the
// result. The message enters the queue last, after any journal write, so a failure leaves the
// queue without it. Priority and persistence must already be resolved from their "as queue
// default" values by the caller.
Result QueueManager::putOne(Connection& c, Destination& d, const XKMD& md,
                            const std::vector<uint8_t>& data, bool syncpoint) {
  Object& q = *d.queue;
  if (q.deleted) return fail(XKRC_Q_DELETED);
  if (q.intAttr(XKIA_INHIBIT_PUT) == XKQA_PUT_INHIBITED) return fail(XKRC_PUT_INHIBITED);
  Message m;
  m.md = md;
  m.persistent = md.persistence == XKPER_PERSISTENT;
  if (d.remote) {
    // The header that the channel agents read, then the descriptor as it was put.
    xk::put::XKXQH header;
    std::memcpy(header.eyeCatcher, "XQH ", 4);
    header.version = 1;
    padded(header.remoteQName, 48, d.remoteQ);
    padded(header.remoteQMgrName, 48, d.remoteQmgr);
    // Makes room for header and embedded descriptor in front of the data; the header goes to
    // offset 0 and the descriptor to kXqhLength.
    m.data.resize(xk::put::kTransmissionPrefix);
    std::memcpy(m.data.data(), &header, sizeof header);
    std::memcpy(m.data.data() + xk::put::kXqhLength, &md, xk::put::kEmbeddedMdLength);
    m.data.insert(m.data.end(), data.begin(), data.end());
    // The format changes on the stored descriptor m.md alone. The copy embedded above was taken
    // from md, so the original format travels with the message.
    std::memcpy(m.md.format, XKFMT_XMIT_Q_HEADER, 8);
    // For a cluster destination the correlation id of the outer descriptor becomes the channel's
    // id, which marks the message for that channel. The embedded descriptor keeps the sender's own
    // correlation id.
    if (d.channelCorrel) std::memcpy(m.md.correlationId, d.channelId.data(), 24);
  } else {
    m.data = data;
  }
  // Measured with the transmission prefix included, so a remote message close to the limit can be
  // refused although its data alone would fit.
  if (int64_t(m.data.size()) > q.intAttr(XKIA_MAX_MSG_LENGTH)) return fail(XKRC_MSG_TOO_BIG_FOR_Q);
  if (q.depth() >= q.intAttr(XKIA_MAX_Q_DEPTH)) return fail(XKRC_Q_FULL);
  if (m.persistent && q.isTemporary()) return fail(XKRC_PERSISTENT_NOT_ALLOWED);
  // The priority is negated so that an ascending walk of the map meets high priorities first:
  // priority 9 gives -9, before 0. The sequence number keeps messages of equal priority in order
  // of arrival.
  MsgKey key{-md.priority, nextSeq_++};
  // A message put under a unit of work is stored at once but carries the unit's serial, which
  // hides it from findMessage and from the trigger count. The unit notes queue and key so that it
  // can be found again.
  if (syncpoint) {
    Unit& u = unitOf(c);
    m.putUnit = u.serial;
    u.puts.push_back({&q, key});
  } else if (m.persistent) {
    // The journal record must be written before the message becomes visible; if the write fails,
    // the put fails and the queue is unchanged. Non-persistent messages are not journaled here.
    ByteWriter w;
    w.u32(uint32_t(OpType::put)).text(q.name).i32(key.negPriority).u64(key.seq);
    w.raw(&m.md, sizeof m.md).blob(m.data);
    if (!journalCommit(w.bytes())) return fail(XKRC_RESOURCE_PROBLEM);
  }
  Message& stored = q.messages[key] = std::move(m);
  // Nobody is woken and no trigger considered for an uncommitted message, since no getter could
  // see it yet.
  if (!syncpoint) messageArrived(q, stored);
  return {};
}

// Checks the message once, sets its context once, then puts a copy to each destination. Each
// destination yields one response in the order of h.dests, and the responses are summed up in the
// result: a plain queue reports its own reason, a list may report several. A destination that
// fails does not stop the ones after it.
Result QueueManager::putToDestinations(Connection& c, Handle& h, XKMD& md, const PutRequest& rq,
                                       const std::vector<uint8_t>& data, PutReply& rp) {
  if (md.persistence < XKPER_NOT_PERSISTENT || md.persistence > XKPER_PERSISTENCE_AS_Q_DEF)
    return fail(XKRC_PERSISTENCE_ERROR);
  if (md.priority < XKPRI_PRIORITY_AS_Q_DEF) return fail(XKRC_PRIORITY_ERROR);
  if (int64_t(data.size()) > qmgr_.intAttr(XKIA_MAX_MSG_LENGTH))
    return fail(XKRC_MSG_TOO_BIG_FOR_Q_MGR);
  Result r = setContext(c, h, md, rq);
  if (r.failed()) return r;
  bool syncpoint = (rq.options & XKPMO_SYNCPOINT) != 0;
  if (syncpoint) {
    // A unit that is already prepared takes no further work.
    if (unitOf(c).prepared) return fail(XKRC_UOW_IN_PROGRESS);
  }
  int32_t maxPriority = qmgr_.intAttr(XKIA_MAX_PRIORITY);
  // Length of one put-message record, the sum of the fields chosen: MSG_ID and FEEDBACK give 24 +
  // 4 = 28, so the record of the third destination starts at byte 56.
  size_t recLength = 0;
  for (int32_t bit : {XKPMRF_MSG_ID, XKPMRF_CORREL_ID, XKPMRF_GROUP_ID, XKPMRF_FEEDBACK,
                      XKPMRF_ACCOUNTING_TOKEN})
    if (rq.recordFields & bit)
      recLength += bit == XKPMRF_FEEDBACK ? 4 : bit == XKPMRF_ACCOUNTING_TOKEN ? 32 : 24;
  rp.records = rq.records;
  // Destinations sent as part of one distribution message are marked true and skipped in the loop
  // below; for a single queue nothing is marked.
  std::vector<bool> together = h.list ? putTogether(c, h, md, rq, data, recLength, syncpoint)
                                      : std::vector<bool>(h.dests.size(), false);
  int32_t failedCount = 0;
  Result last;
  for (size_t i = 0; i < h.dests.size(); ++i) {
    Destination& d = h.dests[i];
    if (together[i]) {
      ++rp.unknown;
      rp.responses.push_back({XKCC_OK, XKRC_NONE});
      continue;
    }
    // Begins with the outcome of the open, so a list entry whose name did not resolve reports that
    // reason here and no put is tried for it.
    Result one = d.result;
    XKMD m = md;
    // Without a record for this index, or with a record buffer too short to hold it, the
    // destination simply uses the common descriptor.
    uint8_t* rec = h.list && size_t(rq.recordCount) > i && rp.records.size() >= (i + 1) * recLength
                       ? rp.records.data() + i * recLength
                       : nullptr;
    uint8_t* msgIdField = nullptr;
    if (rec) {
      uint8_t* f = rec;
      // The fields lie in a fixed order with absent ones taking no room, so f must advance in
      // exactly this sequence. msgIdField is kept to write the id really used back into the
      // caller's record.
      if (rq.recordFields & XKPMRF_MSG_ID) {
        msgIdField = f;
        std::memcpy(m.messageId, f, 24);
        f += 24;
      }
      if (rq.recordFields & XKPMRF_CORREL_ID) std::memcpy(m.correlationId, f, 24), f += 24;
      if (rq.recordFields & XKPMRF_GROUP_ID) std::memcpy(m.groupId, f, 24), f += 24;
      if (rq.recordFields & XKPMRF_FEEDBACK) m.feedback = int32_t(xk::load_le32(f)), f += 4;
      if (rq.recordFields & XKPMRF_ACCOUNTING_TOKEN) std::memcpy(m.accountingToken, f, 32);
    }
    if (!one.failed()) {
      // Defaults come from the object that was opened, so an alias or remote definition supplies
      // its own priority and persistence. For a list the resolved queue supplies them.
      Object* defs = !h.list && h.object ? h.object : d.queue;
      if (m.priority == XKPRI_PRIORITY_AS_Q_DEF) m.priority = defs->intAttr(XKIA_DEF_PRIORITY);
      // Limits the copy m, not md; the comparison at the end still sees the priority asked for and
      // can warn about it.
      if (m.priority > maxPriority) m.priority = maxPriority;
      if (m.persistence == XKPER_PERSISTENCE_AS_Q_DEF)
        m.persistence = defs->intAttr(XKIA_DEF_PERSISTENCE);
      // Generated per destination, so a list put with a zero id gives each separately stored
      // message an id of its own.
      if (allZero(m.messageId, 24)) generateMessageId(m.messageId);
      one = putOne(c, d, m, data, syncpoint);
    }
    if (one.failed()) {
      ++failedCount;
      last = one;
      ++rp.invalid;
    } else {
      ++(d.remote ? rp.unknown : rp.known);
      // The caller's descriptor ends up with the id of the last successful put in this loop.
      std::memcpy(md.messageId, m.messageId, 24);
      if (msgIdField) std::memcpy(msgIdField, m.messageId, 24);
    }
    rp.responses.push_back({one.cc, one.reason});
  }
  if (!h.list) {
    if (last.failed()) return last;
    const Destination& d = h.dests.front();
    rp.resolvedQ = d.remoteQ;
    rp.resolvedQmgr = d.remoteQmgr;
    // The message has been put with the lowered priority, hence a warning and not a failure.
    return md.priority > maxPriority ? warn(XKRC_PRIORITY_EXCEEDS_MAXIMUM) : Result{};
  }
  if (failedCount == 0) return {};
  // If every destination failed for one and the same reason, that reason is reported; differing
  // reasons become MULTIPLE_REASONS. When at least one put succeeded the result is a warning, so
  // one failure among three destinations gives a warning with MULTIPLE_REASONS.
  bool same = true;
  for (const XKRR& rr : rp.responses) same = same && rr.reason == last.reason;
  if (failedCount == int32_t(h.dests.size())) return fail(same ? last.reason : XKRC_MULTIPLE_REASONS);
  return warn(XKRC_MULTIPLE_REASONS);
}

// Groups the remote destinations by transmission queue and sends each group of two or more as a
// single message whose header lists the targets. The returned vector is parallel to h.dests and
// true for the destinations covered that way.
std::vector<bool> QueueManager::putTogether(Connection& c, Handle& h, const XKMD& md,
                                            const PutRequest& rq,
                                            const std::vector<uint8_t>& data, size_t recLength,
                                            bool syncpoint) {
  std::vector<bool> done(h.dests.size(), false);
  std::map<Object*, std::vector<size_t>> byQueue;
  for (size_t i = 0; i < h.dests.size(); ++i) {
    const Destination& d = h.dests[i];
    // The queue must have DIST_LISTS set to 1 to receive such messages; entries that failed to
    // resolve are left to the caller's loop, which reports them.
    if (d.remote && !d.result.failed() && d.queue->intAttr(XKIA_DIST_LISTS) == 1)
      byQueue[d.queue].push_back(i);
  }
  for (const auto& [queue, members] : byQueue) {
    if (members.size() < 2) continue;
    const size_t n = members.size();
    const bool records = recLength > 0 && rq.records.size() >= h.dests.size() * recLength;
    // Offsets count from the start of the header: three destinations with 28-byte records give
    // object records at 48, put-message records at 48 + 3 * 96 = 336 and a length of 336 + 84 =
    // 420. The data follows, outside that length.
    const size_t objects = kDistHeaderLength, putRecords = objects + n * 96;
    const size_t length = putRecords + (records ? n * recLength : 0);
    std::vector<uint8_t> body(length, 0);
    uint8_t* p = body.data();
    std::memcpy(p, "DH  ", 4);
    xk::store_le32(p + 4, 1);
    xk::store_le32(p + 8, uint32_t(length));
    xk::store_le32(p + 12, uint32_t(md.encoding));
    xk::store_le32(p + 16, uint32_t(md.characterSet));
    // The header describes the data behind it with the original format, because the descriptor's
    // own format is replaced below by that of the distribution header.
    std::memcpy(p + 20, md.format, 8);
    xk::store_le32(p + 32, uint32_t(records ? rq.recordFields : 0));
    xk::store_le32(p + 36, uint32_t(n));
    xk::store_le32(p + 40, uint32_t(objects));
    xk::store_le32(p + 44, uint32_t(records ? putRecords : 0));
    for (size_t k = 0; k < n; ++k) {
      const Destination& d = h.dests[members[k]];
      padded(reinterpret_cast<char*>(p + objects + k * 96), 48, d.remoteQ);
      padded(reinterpret_cast<char*>(p + objects + k * 96 + 48), 48, d.remoteQmgr);
      // Records are picked by the destination's index in the whole list, members[k], but stored
      // densely by k, since the group may skip destinations.
      if (records)
        std::memcpy(p + putRecords + k * recLength, rq.records.data() + members[k] * recLength,
                    recLength);
    }
    body.insert(body.end(), data.begin(), data.end());
    XKMD m = md;
    if (m.priority == XKPRI_PRIORITY_AS_Q_DEF) m.priority = queue->intAttr(XKIA_DEF_PRIORITY);
    if (m.persistence == XKPER_PERSISTENCE_AS_Q_DEF)
      m.persistence = queue->intAttr(XKIA_DEF_PERSISTENCE);
    if (allZero(m.messageId, 24)) generateMessageId(m.messageId);
    std::memcpy(m.format, "XKHDIST ", 8);
    // One member stands for the group, as they share the queue. Its target names are cleared
    // because the transmission header must not name a single target; the real ones are in the
    // object records.
    Destination list = h.dests[members.front()];
    list.remoteQ.clear();
    list.remoteQmgr.clear();
    // A failed group stays unmarked, so putToDestinations tries its members one by one and gives
    // each its own reason.
    if (putOne(c, list, m, body, syncpoint).failed()) continue;
    for (size_t i : members) done[i] = true;
  }
  return done;
}

// The checks common to put and put1, made before anything is changed.
Result QueueManager::putChecked(Connection& c, Handle& h, XKMD& md, const PutRequest& rq,
                                const std::vector<uint8_t>& data, PutReply& rp) {
  if (!(h.options & XKOO_OUTPUT)) return fail(XKRC_NOT_OPEN_FOR_OUTPUT);
  if ((rq.options & XKPMO_SYNCPOINT) && (rq.options & XKPMO_NO_SYNCPOINT))
    return fail(XKRC_OPTIONS_ERROR);
  if ((rq.options & XKPMO_FAIL_IF_QUIESCING) && quiescing_) return fail(XKRC_Q_MGR_QUIESCING);
  if (stopping_) return fail(XKRC_Q_MGR_STOPPING);
  return putToDestinations(c, h, md, rq, data, rp);
}

// Tells whether a put touches nothing beyond one queue. Fault settings, a unit of work, a list,
// triggering (which writes to another queue) and persistence (which writes to the journal) each
// rule that out. Persistence is resolved the same way as in putToDestinations, so that both agree
// on the journal.
bool QueueManager::putStaysInQueue(const Handle& h, const XKMD& md, const PutRequest& rq) const {
  if (!faults_.empty() || (rq.options & XKPMO_SYNCPOINT) || h.list || h.dests.size() != 1)
    return false;
  const Destination& d = h.dests.front();
  if (d.queue == nullptr || d.queue->intAttr(XKIA_TRIGGER_CONTROL) == XKTC_ON) return false;
  const Object* defs = h.object ? h.object : d.queue;
  int32_t persistence = md.persistence == XKPER_PERSISTENCE_AS_Q_DEF
                            ? defs->intAttr(XKIA_DEF_PERSISTENCE)
                            : md.persistence;
  return persistence != XKPER_PERSISTENT;
}

// With Access::queue the put runs under the queue's own mutex and is handed back with needsWhole
// if it would reach further. That answer comes before md, the reply or the queue is touched, so
// the call can be repeated.
Result QueueManager::put(Connection& c, int32_t hobj, XKMD& md, const PutRequest& rq,
                         const std::vector<uint8_t>& data, PutReply& rp, Access access) {
  Handle* h = handleOf(c, hobj);
  if (!h) return fail(XKRC_HOBJ_ERROR);
  std::unique_lock<std::mutex> queueHold;
  if (access == Access::queue) {
    if (!putStaysInQueue(*h, md, rq)) return needsWhole();
    queueHold = std::unique_lock(h->dests.front().queue->lock.mutex);
  }
  Result fault;
  if (faulted("PUT", h->name, fault)) return fault;
  // Another user's authority is settled when the queue is opened, so a put on an open handle
  // refuses the option; put1 opens for itself and accepts it.
  if (rq.options & XKPMO_ALTERNATE_USER_AUTHORITY) return fail(XKRC_OPTIONS_ERROR);
  return putChecked(c, *h, md, rq, data, rp);
}

// An open, a put and a close in one call. The temporary handle is released whether or not the put
// succeeded, and the put's result is the one returned.
Result QueueManager::put1(Connection& c, const OpenRequest& od, XKMD& md, const PutRequest& rq,
                          const std::vector<uint8_t>& data, PutReply& rp) {
  Result fault;
  if (faulted("PUT1", od.name, fault)) return fault;
  OpenRequest o = od;
  o.options = put1OpenOptions(rq.options);
  OpenReply orp;
  Result r = open(c, o, orp);
  if (r.failed()) {
    // Lets the caller of a list see which destination failed to open and why.
    rp.responses = orp.responses;
    rp.invalid = orp.invalid;
    return r;
  }
  Handle* h = handleOf(c, orp.hobj);
  r = putChecked(c, *h, md, rq, data, rp);
  // releaseHandle works on a copy because erasing the entry ends the life of *h.
  Handle gone = *h;
  c.handles.erase(orp.hobj);
  releaseHandle(c, gone);
  return r;
}

// Called once the message is in the queue and visible; triggerCheck counts on finding it there.
void QueueManager::messageArrived(Object& q, const Message& m) {
  changed.notify_all();
  triggerCheck(q, &m);
}

// m: the message that arrived; null when the queue's last reader went or triggering was
// switched on, and the messages already there are to fire a first or depth trigger.
void QueueManager::triggerCheck(Object& q, const Message* m) {
  if (q.kind() != kLocal || q.intAttr(XKIA_TRIGGER_CONTROL) != XKTC_ON) return;
  int32_t type = q.intAttr(XKIA_TRIGGER_TYPE);
  int32_t minPriority = q.intAttr(XKIA_TRIGGER_MSG_PRIORITY);
  // An arriving message below the trigger priority neither fires nor counts.
  if (type == XKTT_NONE || (m != nullptr && m->md.priority < minPriority)) return;
  // EVERY fires per arriving message, and here none has arrived.
  if (m == nullptr && type == XKTT_EVERY) return;
  Object* initq = find(XKOT_Q, q.charAttr(XKCA_INITIATION_Q_NAME));
  // A queue that names itself as initiation queue is not triggered, as each trigger message would
  // otherwise be an arrival that fires the next.
  if (!initq || initq == &q || initq->kind() != kLocal) return;
  int32_t eligible = 0;
  // Counts the messages a getter could have: uncommitted puts and gets are left out, as are those
  // of too low a priority.
  for (const auto& [key, msg] : q.messages)
    if (msg.putUnit == 0 && msg.getUnit == 0 && msg.md.priority >= minPriority) ++eligible;
  // For FIRST the arriving message is already counted, so exactly 1 means the queue had none
  // before; a second arrival gives 2 and stays quiet. Without an arrival any waiting message will
  // do. FIRST and DEPTH also need the queue to have no open reader, which EVERY ignores.
  bool fire = type == XKTT_EVERY ||
              (type == XKTT_FIRST && (m ? eligible == 1 : eligible >= 1) && q.openInput == 0) ||
              (type == XKTT_DEPTH && eligible >= q.intAttr(XKIA_TRIGGER_DEPTH) && q.openInput == 0);
  if (!fire) return;
  // A depth trigger fires once and switches itself off; it must be switched on again, which goes
  // through set and is checked against the messages already there. The change is journaled like
  // any other attribute change.
  if (type == XKTT_DEPTH) {
    q.ints[XKIA_TRIGGER_CONTROL] = XKTC_OFF;
    journalObject(q);
  }
  TriggerMessage tm;
  // Blanks first, so that the process fields stay blank if no process definition is found. The
  // integers are overwritten afterwards.
  std::memset(&tm, ' ', sizeof tm);
  std::memcpy(tm.eyeCatcher, "TM  ", 4);
  tm.version = 1;
  padded(tm.queueName, 48, q.name);
  std::string process = q.charAttr(XKCA_PROCESS_NAME);
  padded(tm.processName, 48, process);
  padded(tm.triggerData, 64, q.charAttr(XKCA_TRIGGER_DATA));
  tm.applicationType = 0;
  if (Object* p = find(XKOT_PROCESS, process)) {
    tm.applicationType = p->intAttr(XKIA_APPL_TYPE);
    padded(tm.applicationId, 256, p->charAttr(XKCA_APPL_ID));
    padded(tm.environmentData, 128, p->charAttr(XKCA_ENV_DATA));
    padded(tm.userData, 128, p->charAttr(XKCA_USER_DATA));
  }
  Message t;
  t.md = XKMD_DEFAULT;
  t.md.version = XKMD_VERSION_2;
  std::memcpy(t.md.format, XKFMT_TRIGGER, 8);
  t.md.priority = 0;
  t.md.persistence = XKPER_NOT_PERSISTENT;
  t.md.characterSet = ccsid();
  generateMessageId(t.md.messageId);
  padded(t.md.putApplicationName, 28, name_);
  t.md.putApplicationType = XKAT_UNIX;
  padded(t.md.userId, 12, "");
  stampNow(t.md);
  t.data.assign(reinterpret_cast<const uint8_t*>(&tm),
                reinterpret_cast<const uint8_t*>(&tm) + sizeof tm);
  // A full initiation queue drops the trigger message silently; the put that caused it still
  // succeeds.
  if (initq->depth() >= initq->intAttr(XKIA_MAX_Q_DEPTH)) return;
  Message& stored = initq->messages[MsgKey{0, nextSeq_++}] = std::move(t);
  // The trigger message is an arrival in its own right: it wakes waiters and the initiation
  // queue's own triggering is looked at.
  messageArrived(*initq, stored);
}

// Finds the message a get or browse is to work on and returns its key with it, or null. It changes
// nothing: moving the cursor, locking and removing are left to get. The pointer refers into the
// queue's map and is good until that entry is erased.
Message* QueueManager::findMessage(Handle& h, const XKMD& md, int32_t options, int32_t match,
                                   MsgKey& key) {
  Object& q = *h.input;
  // Hidden are messages put or got under an unfinished unit, even the caller's own, and messages
  // locked by another handle. A handle still sees what it locked itself.
  auto visible = [&](const Message& m) {
    return m.putUnit == 0 && m.getUnit == 0 && (m.lockedBy == 0 || m.lockedBy == h.serial);
  };
  // Under the cursor the ids in md are not compared; the message may have been taken since it was
  // browsed, which gives null.
  if (options & (XKGMO_MSG_UNDER_CURSOR | XKGMO_BROWSE_MSG_UNDER_CURSOR)) {
    if (!h.hasCursor) return nullptr;
    auto it = q.messages.find(h.cursor);
    if (it == q.messages.end() || !visible(it->second)) return nullptr;
    key = it->first;
    return &it->second;
  }
  bool byId = (match & XKMO_MATCH_MSG_ID) && !allZero(md.messageId, 24);
  bool byCorrel = (match & XKMO_MATCH_CORREL_ID) && !allZero(md.correlationId, 24);
  // upper_bound finds the next key even if the message at the cursor is gone. A message of higher
  // priority that arrives after the cursor passed sorts in front of it, so it is met again only
  // from the start. Without a cursor BROWSE_NEXT begins at the first message.
  auto it = (options & XKGMO_BROWSE_NEXT) && h.hasCursor ? q.messages.upper_bound(h.cursor)
                                                         : q.messages.begin();
  for (; it != q.messages.end(); ++it) {
    const Message& m = it->second;
    if (!visible(m)) continue;
    if (byId && std::memcmp(m.md.messageId, md.messageId, 24) != 0) continue;
    if (byCorrel && std::memcmp(m.md.correlationId, md.correlationId, 24) != 0) continue;
    key = it->first;
    return &it->second;
  }
  return nullptr;
}

// Conditions that make a get pointless whether or not a message is there. It looks the handle up
// afresh from its number, so it holds no pointer from an earlier look.
Result QueueManager::waitCheck(Connection& c, int32_t hobj, int32_t options) {
  Handle* h = handleOf(c, hobj);
  if (!h || !h->input) return fail(XKRC_HOBJ_ERROR);
  if (stopping_) return fail(XKRC_Q_MGR_STOPPING);
  if ((options & XKGMO_FAIL_IF_QUIESCING) && quiescing_) return fail(XKRC_Q_MGR_QUIESCING);
  if (h->input->deleted) return fail(XKRC_Q_DELETED);
  if (h->input->intAttr(XKIA_INHIBIT_GET) == XKQA_GET_INHIBITED) return fail(XKRC_GET_INHIBITED);
  return {};
}

// Validates the options, finds a message, copies and perhaps converts it, and only then moves the
// cursor or removes it. The order matters: both early warnings about a buffer that is too small
// return before that last step, so the message stays available and the cursor stays put.
Result QueueManager::get(Connection& c, int32_t hobj, XKMD& md, XKGMO& gmo, int32_t bufferLength,
                         GetReply& rp, Access access) {
  Handle* h = handleOf(c, hobj);
  if (!h) return fail(XKRC_HOBJ_ERROR);
  int32_t options = gmo.options;
  const bool inQueue = access == Access::queue;
  // With access to just the queue, units of work, conversion and fault settings cannot be handled,
  // so the call is handed back before anything is done.
  if (inQueue && (!faults_.empty() || (options & (kSyncOptions & ~XKGMO_NO_SYNCPOINT)) ||
                  (options & XKGMO_CONVERT)))
    return needsWhole();
  // A GET fault with a conversion reason is a warning: a get that converts completes with
  // it and delivers the message unconverted; other gets pass it by.
  Result fault;
  int32_t unconverted = XKRC_NONE;
  const auto conversionWarning = [](int32_t reason) {
    return reason >= XKRC_FORMAT_ERROR && reason <= XKRC_NOT_CONVERTED;
  };
  const auto notConversionWarning = [](int32_t reason) {
    return !(reason >= XKRC_FORMAT_ERROR && reason <= XKRC_NOT_CONVERTED);
  };
  // The unary plus turns the lambda into a plain function pointer, which the conditional needs to
  // pair it with nullptr.
  if (faulted("GET", h->name, fault,
              (options & XKGMO_CONVERT) ? nullptr : +notConversionWarning)) {
    if (!conversionWarning(fault.reason)) return fault;
    unconverted = fault.reason;
  }
  bool browse = options & kBrowseOptions;
  // Browsing leaves the message in place, so it cannot go with a syncpoint; a lock belongs to a
  // browse, and an unlock stands alone.
  if (bits(options & kBrowseOptions) > 1 || bits(options & kSyncOptions) > 1 ||
      (browse && (options & (XKGMO_MSG_UNDER_CURSOR | XKGMO_SYNCPOINT))) ||
      ((options & XKGMO_LOCK) && !browse) || ((options & XKGMO_UNLOCK) && (browse || (options & XKGMO_LOCK))))
    return fail(XKRC_OPTIONS_ERROR);
  if (bufferLength < 0) return fail(XKRC_BUFFER_LENGTH_ERROR);
  if (browse && !(h->options & XKOO_BROWSE)) return fail(XKRC_NOT_OPEN_FOR_BROWSE);
  if (!browse && !(options & XKGMO_UNLOCK) && !h->countsInput) return fail(XKRC_NOT_OPEN_FOR_INPUT);
  if (!h->input) return fail(XKRC_NOT_OPEN_FOR_BROWSE);
  Object& q = *h->input;
  std::unique_lock<std::mutex> queueHold;
  if (inQueue) queueHold = std::unique_lock(q.lock.mutex);
  // Unlocking returns no message. It frees whatever this handle locked on the queue and needs
  // neither browse nor input access.
  if (options & XKGMO_UNLOCK) {
    bool any = false;
    for (auto& [key, m] : q.messages)
      if (m.lockedBy == h->serial) m.lockedBy = 0, any = true;
    changed.notify_all();
    return any ? Result{} : warn(XKRC_NO_MSG_LOCKED);
  }
  Result r = waitCheck(c, hobj, options);
  if (r.failed()) return r;
  // Whether the message is persistent is not known yet, so SYNCPOINT_IF_PERSISTENT is refused on a
  // prepared unit in any case.
  bool syncpoint = !browse && ((options & XKGMO_SYNCPOINT) || (options & XKGMO_SYNCPOINT_IF_PERSISTENT));
  if (syncpoint && unitOf(c).prepared) return fail(XKRC_UOW_IN_PROGRESS);
  // Version 1 options have no match field; both ids are then compared unless they are zero.
  int32_t match = gmo.version >= XKGMO_VERSION_2 ? gmo.matchOptions
                                                 : XKMO_MATCH_MSG_ID | XKMO_MATCH_CORREL_ID;
  MsgKey key{};
  Message* m = findMessage(*h, md, options, match, key);
  if (!m) {
    bool cursor = options & (XKGMO_MSG_UNDER_CURSOR | XKGMO_BROWSE_MSG_UNDER_CURSOR);
    return fail(cursor ? XKRC_NO_MSG_UNDER_CURSOR : XKRC_NO_MSG_AVAILABLE);
  }
  XKMD out = m->md;
  // Conversion and truncation work on copies, so a message that remains in the queue keeps its
  // original bytes and descriptor.
  std::vector<uint8_t> data = m->data;
  int32_t conversion = XKRC_NONE;
  if (unconverted != XKRC_NONE) {
    conversion = unconverted;
  } else if (options & XKGMO_CONVERT) {
    std::vector<uint8_t> converted = data;
    XKMD convertedMd = out;
    conversion = convertMessage(convertedMd, md.characterSet, md.encoding, ccsid(), converted);
    // Applies when the original fits but its converted form does not: 100 bytes growing to 150
    // with a buffer of 120 are delivered unconverted with a warning. If the original did not fit
    // either, the converted form is used and ordinary truncation follows.
    if (conversion == XKRC_NONE && converted.size() > size_t(bufferLength) &&
        data.size() <= size_t(bufferLength) && !(options & XKGMO_ACCEPT_TRUNCATED_MSG))
      conversion = XKRC_CONVERTED_MSG_TOO_BIG;
    else if (conversion == XKRC_NONE) {
      data.swap(converted);
      out = convertedMd;
    }
  }
  // Reports the full length even when less is delivered: a 250-byte message in a 100-byte buffer
  // gives dataLength 250 and 100 bytes of data, so the caller learns what size to offer.
  rp.dataLength = int32_t(data.size());
  size_t copied = data.size() < size_t(bufferLength) ? data.size() : size_t(bufferLength);
  rp.data.assign(data.begin(), data.begin() + long(copied));
  md = out;
  padded(gmo.resolvedQueueName, 48, q.name);
  bool truncated = copied < data.size();
  if (conversion == XKRC_CONVERTED_MSG_TOO_BIG) return warn(conversion);
  if (truncated && !(options & XKGMO_ACCEPT_TRUNCATED_MSG)) return warn(XKRC_TRUNCATED_MSG_FAILED);
  if (browse) {
    h->cursor = key;
    h->hasCursor = true;
    if (options & XKGMO_LOCK) {
      // A handle holds at most one lock, so the previous one is dropped before the new message is
      // locked.
      for (auto& [k, other] : q.messages)
        if (other.lockedBy == h->serial) other.lockedBy = 0;
      m->lockedBy = h->serial;
    }
  } else {
    if (inQueue && m->persistent) return needsWhole();  // its removal is journaled
    // Saved from the stored descriptor for a later put that names this handle as its context
    // handle.
    if (h->options & XKOO_SAVE_ALL_CONTEXT) {
      h->context = m->md;
      h->hasContext = true;
    }
    bool underUnit = (options & XKGMO_SYNCPOINT) ||
                     ((options & XKGMO_SYNCPOINT_IF_PERSISTENT) && m->persistent);
    // The message stays in the map marked with the unit's serial, which hides it from getters; the
    // noted key lets the unit find it again. A browse lock has no more purpose then.
    if (underUnit) {
      Unit& u = unitOf(c);
      m->getUnit = u.serial;
      m->lockedBy = 0;
      u.gets.push_back({&q, key});
    } else {
      // The removal is journaled before the message is erased, so if the write fails it is still
      // in the queue.
      if (m->persistent) {
        ByteWriter w;
        w.u32(uint32_t(OpType::remove)).text(q.name).i32(key.negPriority).u64(key.seq);
        if (!journalCommit(w.bytes())) return fail(XKRC_RESOURCE_PROBLEM);
      }
      q.messages.erase(key);
    }
  }
  // A message that was both unconverted and truncated reports the conversion reason.
  if (conversion != XKRC_NONE) return warn(conversion);
  return truncated ? warn(XKRC_TRUNCATED_MSG_ACCEPTED) : Result{};
}

}  // namespace xkqm
