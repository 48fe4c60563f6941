// Opening, closing, inquiring and setting objects, and the resolution of queue names to local
// queues or to a transmission queue.
#include <cstdio>

#include "names.h"
#include "open_options.h"
#include "queue_manager.h"
#include "wire.h"

namespace xkqm {

namespace {

// The three ways to open for input; open accepts at most one of them, so openQueue can compare the
// masked value directly.
constexpr int32_t kInputOptions = XKOO_INPUT_AS_Q_DEF | XKOO_INPUT_SHARED | XKOO_INPUT_EXCLUSIVE;
// An open must ask for at least one of these; options that merely modify access are not enough.
constexpr int32_t kAccessOptions =
    kInputOptions | XKOO_BROWSE | XKOO_OUTPUT | XKOO_INQUIRE | XKOO_SET;
// The low 16 bits. An open with a higher bit set, such as 0x10000, is refused as an options error.
constexpr int32_t kKnownOptions = 0xFFFF;

int bits(int32_t v) { return __builtin_popcount(uint32_t(v)); }

}  // namespace

// Looks up an exact name in the table for the type and returns null if it is absent. The table
// owns the object, so the pointer lasts until the entry is removed, or moved and later freed by
// releaseHandle.
Object* QueueManager::find(int32_t type, const std::string& name) {
  auto& table = tableFor(type);
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second.get();
}

// Handle numbers are looked up per connection. The pointer ends with the table entry, which is why
// put1 and close copy the handle before they erase it.
Handle* QueueManager::handleOf(Connection& c, int32_t hobj) {
  auto it = c.handles.find(hobj);
  return it == c.handles.end() ? nullptr : &it->second;
}

// The transmission queue for messages to another queue manager.
Result QueueManager::transmissionQueueFor(const std::string& qmgr, Destination& d) {
  // Tries three sources in turn: a queue-manager alias, a local queue with the queue manager's own
  // name, and the default transmission queue. d.queue is set only on success, so callers may take
  // a null queue as unresolved.
  std::string xmitName = qmgr;
  bool byDefault = false;
  Object* o = find(XKOT_Q, qmgr);
  // A remote definition without a remote queue name is what makes an alias. If it names no
  // transmission queue, one with the real queue manager's name is looked for.
  if (o && o->kind() == kRemote && o->charAttr(XKCA_REMOTE_Q_NAME).empty()) {
    // A queue-manager alias: the name of the real queue manager and its transmission queue.
    d.remoteQmgr = o->charAttr(XKCA_REMOTE_Q_MGR_NAME);
    xmitName = o->charAttr(XKCA_XMIT_Q_NAME);
    if (xmitName.empty()) xmitName = d.remoteQmgr;
    o = find(XKOT_Q, xmitName);
  }
  // The default is used only when nothing has the name looked for. A queue that exists with the
  // wrong type is an error and does not fall back.
  if (!o || o->kind() != kLocal) {
    std::string def = qmgr_.charAttr(XKCA_DEF_XMIT_Q_NAME);
    if (!o && def.empty()) return fail(XKRC_UNKNOWN_REMOTE_Q_MGR);
    if (!o) {
      byDefault = true;
      o = find(XKOT_Q, def);
      if (!o) return fail(XKRC_UNKNOWN_DEF_XMIT_Q);
    }
  }
  // byDefault selects the reason, so the caller learns whether the default queue or the one found
  // by name is unsuitable.
  if (o->kind() != kLocal) return fail(byDefault ? XKRC_DEF_XMIT_Q_TYPE_ERROR : XKRC_XMIT_Q_TYPE_ERROR);
  if (o->intAttr(XKIA_USAGE) != XKUS_TRANSMISSION)
    return fail(byDefault ? XKRC_DEF_XMIT_Q_USAGE_ERROR : XKRC_XMIT_Q_USAGE_ERROR);
  d.queue = o;
  d.remote = true;
  return {};
}

// For a transmission queue that was named outright: there is no fallback to the default. The
// caller has already put the target names in d.
Result QueueManager::namedTransmissionQueue(const std::string& xmit, Destination& d) {
  Object* x = find(XKOT_Q, xmit);
  if (!x) return fail(XKRC_UNKNOWN_XMIT_Q);
  if (x->kind() != kLocal) return fail(XKRC_XMIT_Q_TYPE_ERROR);
  if (x->intAttr(XKIA_USAGE) != XKUS_TRANSMISSION) return fail(XKRC_XMIT_Q_USAGE_ERROR);
  d.queue = x;
  d.remote = true;
  return {};
}

// Turns a name, with or without a queue manager, into the local queue where messages are to be
// stored and the names of their final target. For a local queue both are the queue itself; for a
// remote one d.remote is set and the queue is a transmission queue.
Result QueueManager::resolveDestination(const std::string& name, const std::string& qmgr,
                                        Destination& d) {
  d = Destination{};
  if (!qmgr.empty() && qmgr != name_) {
    d.remoteQ = name;
    d.remoteQmgr = qmgr;
    Result r = transmissionQueueFor(qmgr, d);
    // An alias can lead back to this queue manager. The name is then resolved again as a local
    // one, which starts by resetting d and so discards the transmission queue found.
    if (!r.failed() && d.remoteQmgr == name_) return resolveDestination(name, "", d);
    return r;
  }
  Object* o = find(XKOT_Q, name);
  if (!o) return fail(XKRC_UNKNOWN_OBJECT_NAME);
  switch (o->kind()) {
    case kAlias: {
      Object* base = find(XKOT_Q, o->charAttr(XKCA_BASE_Q_NAME));
      if (!base) return fail(XKRC_UNKNOWN_ALIAS_BASE_Q);
      // The base must be a local queue or a remote definition, so an alias of an alias is refused
      // and the recursion below goes one level deep.
      if (base->kind() != kLocal && base->kind() != kRemote) return fail(XKRC_ALIAS_BASE_Q_TYPE_ERROR);
      return resolveDestination(base->name, "", d);
    }
    case kRemote: {
      d.remoteQ = o->charAttr(XKCA_REMOTE_Q_NAME);
      d.remoteQmgr = o->charAttr(XKCA_REMOTE_Q_MGR_NAME);
      if (d.remoteQ.empty()) return fail(XKRC_REMOTE_Q_NAME_ERROR);
      std::string xmit = o->charAttr(XKCA_XMIT_Q_NAME);
      if (xmit.empty()) return transmissionQueueFor(d.remoteQmgr, d);
      return namedTransmissionQueue(xmit, d);
    }
    // A model serves as a template for openQueue and cannot take messages itself.
    case kModel:
      return fail(XKRC_Q_TYPE_ERROR);
    default:
      d.queue = o;
      d.remoteQ = name;
      d.remoteQmgr = name_;
      return {};
  }
}

// Makes a local queue from a model's attributes. A pattern ending in '*' has the star replaced by
// a generated suffix; any other pattern is the name itself, and then it must not exist yet.
Result QueueManager::createDynamic(Connection& c, const Object& model, const std::string& pattern,
                                   Object*& created) {
  (void)c;
  std::string name = pattern;
  if (!name.empty() && name.back() == '*') {
    name.pop_back();
    char suffix[17];
    // The counter is written as 16 hexadecimal digits, hence the 17-byte buffer with its null.
    // Value 26 after "TMP.*" gives "TMP.000000000000001A". A stem of 32 characters with the suffix
    // just fills the 48 allowed.
    std::snprintf(suffix, sizeof suffix, "%016llX", (unsigned long long)(idCounter_++));
    name += suffix;
    if (name.size() > 48) name.resize(48);
  }
  if (!validObjectName(name)) return fail(XKRC_DYNAMIC_Q_NAME_ERROR);
  if (find(XKOT_Q, name)) return fail(XKRC_OBJECT_ALREADY_EXISTS);
  auto o = std::make_unique<Object>(newObject(kLocal, name));
  o->ints = model.ints;
  o->chars = model.chars;
  // The copied attributes describe the model, so type and name must be put right.
  o->ints[XKIA_Q_TYPE] = XKQT_LOCAL;
  o->chars[XKCA_Q_NAME] = padded(name, 48);
  created = o.get();
  queues_[name] = std::move(o);
  if (!journalObject(*created)) return fail(XKRC_RESOURCE_PROBLEM);
  return {};
}

// Opens a list of destinations or a single queue. Names are resolved and checked first; the use
// counts on the queues are raised at the end, so that a refused open leaves none of them raised
// and releaseHandle has an exact counterpart to undo.
Result QueueManager::openQueue(Connection& c, const OpenRequest& rq, Handle& h, OpenReply& rp) {
  int32_t options = rq.options;
  if (!rq.records.empty()) {
    // A list can be used for putting only, since there is no single queue to read or inquire.
    if (options & ~kOutputOnlyOptions) return fail(XKRC_OPTION_NOT_VALID_FOR_TYPE);
    h.list = true;
    int32_t failedCount = 0;
    Result last;
    for (const auto& [name, qmgr] : rq.records) {
      Destination d;
      Result r = resolveDestination(name, qmgr, d);
      d.result = r;
      XKRR rr{r.cc, r.reason};
      rp.responses.push_back(rr);
      if (r.failed()) {
        ++rp.invalid;
        ++failedCount;
        last = r;
      } else {
        ++(d.remote ? rp.unknown : rp.known);
      }
      // Failed entries are kept too. The index in h.dests must match the caller's records and the
      // responses, and the put later reports the stored result.
      h.dests.push_back(d);
    }
    // With nothing resolved there is no handle. The single reason is returned if the entries share
    // it, otherwise MULTIPLE_REASONS.
    if (failedCount == int32_t(rq.records.size())) {
      h.dests.clear();
      bool same = true;
      for (const XKRR& rr : rp.responses) same = same && rr.reason == last.reason;
      return fail(same ? last.reason : XKRC_MULTIPLE_REASONS);
    }
    for (Destination& d : h.dests)
      if (d.queue) {
        ++d.queue->openOutput;
        ++d.queue->handles;
      }
    return failedCount ? warn(XKRC_MULTIPLE_REASONS) : Result{};
  }

  // An empty queue-manager name means this one. For another queue manager o stays null, as its
  // queues are not defined here.
  bool localName = rq.qmgr.empty() || rq.qmgr == name_;
  Object* o = localName ? find(XKOT_Q, rq.name) : nullptr;
  if (localName && !o) return fail(XKRC_UNKNOWN_OBJECT_NAME);
  if (o && o->kind() == kModel) {
    // o is passed by reference and from here on points to the new queue instead of the model, so
    // what follows treats it as an ordinary local queue.
    Result r = createDynamic(c, *o, rq.dynamicName, o);
    if (r.failed()) return r;
    // Ties a temporary queue to this handle by its serial; releaseHandle drops the queue when that
    // handle goes.
    if (o->isTemporary()) o->temporaryOwner = h.serial;
  }
  rp.name = o ? o->name : rq.name;
  rp.qmgr = name_;
  bool remoteTarget = !o || o->kind() == kRemote;
  // A queue held elsewhere cannot be read or set from here. A local definition of it can still be
  // inquired, but without one there is no object to inquire, as the next check says.
  if (remoteTarget && (options & ~(kOutputOnlyOptions | XKOO_INQUIRE)))
    return fail(XKRC_OPTION_NOT_VALID_FOR_TYPE);
  if (!o && (options & XKOO_INQUIRE)) return fail(XKRC_OPTION_NOT_VALID_FOR_TYPE);

  Object* input = nullptr;
  if (options & (kInputOptions | XKOO_BROWSE)) {
    // Reading through an alias uses its base queue, so the open counts and the exclusive flag are
    // kept on the base and two aliases of one queue see each other's use.
    input = o;
    if (o->kind() == kAlias) {
      input = find(XKOT_Q, o->charAttr(XKCA_BASE_Q_NAME));
      if (!input) return fail(XKRC_UNKNOWN_ALIAS_BASE_Q);
      if (input->kind() != kLocal) return fail(XKRC_ALIAS_BASE_Q_TYPE_ERROR);
    }
  }
  if (options & kInputOptions) {
    int32_t mode = options & kInputOptions;
    if (mode == XKOO_INPUT_AS_Q_DEF) mode = input->intAttr(XKIA_DEF_INPUT_OPEN_OPTION);
    bool exclusive = mode == XKOO_INPUT_EXCLUSIVE;
    // An exclusive reader shuts out later readers of either kind, and an exclusive open fails
    // while a shared reader is there.
    if (input->exclusiveInput || (exclusive && input->openInput > 0))
      return fail(XKRC_OBJECT_IN_USE);
    h.exclusive = exclusive;
    h.countsInput = true;
  }
  Destination d;
  if (options & XKOO_OUTPUT) {
    Result r;
    if (!localName && !rq.transmissionQueue.empty()) {
      // A cluster queue's instance at another queue manager: through the transmission queue
      // named, its messages marked for the cluster channel that serves that queue manager.
      d.remoteQ = rq.name;
      d.remoteQmgr = rq.qmgr;
      d.channelCorrel = true;
      d.channelId = rq.channelId;
      r = namedTransmissionQueue(rq.transmissionQueue, d);
    } else {
      r = resolveDestination(localName ? o->name : rq.name, localName ? "" : rq.qmgr, d);
    }
    if (r.failed()) return r;
    // For a remote destination the reply names the target queue manager instead of this one.
    if (d.remote) rp.qmgr = d.remoteQmgr;
    ++(d.remote ? rp.unknown : rp.known);
    h.dests.push_back(d);
    h.countsOutput = true;
  }
  h.object = o;
  h.input = input;
  if (input) {
    ++input->handles;
    if (h.countsInput) {
      ++input->openInput;
      input->exclusiveInput = h.exclusive;
    }
  }
  // An alias is held as well as its base, but a queue opened directly for input is not counted
  // twice here.
  if (o && o != input) ++o->handles;
  for (Destination& dd : h.dests) {
    ++dd.queue->openOutput;
    ++dd.queue->handles;
  }
  return {};
}

// Checks the options, opens by object type, and enters the handle into the connection's table only
// after success, so a failed open uses up no handle number.
Result QueueManager::open(Connection& c, const OpenRequest& rq, OpenReply& rp) {
  int32_t options = rq.options;
  if ((options & ~kKnownOptions) || !(options & kAccessOptions) || bits(options & kInputOptions) > 1)
    return fail(XKRC_OPTIONS_ERROR);
  Result fault;
  if (faulted("OPEN", rq.name, fault)) return fault;
  if ((options & XKOO_FAIL_IF_QUIESCING) && quiescing_) return fail(XKRC_Q_MGR_QUIESCING);
  if (stopping_) return fail(XKRC_Q_MGR_STOPPING);
  Handle h;
  // The serial identifies the handle in browse locks and as owner of a temporary queue; the handle
  // number given to the caller is counted per connection and would not be unique for that.
  h.serial = nextSerial_++;
  h.options = options;
  h.name = rq.name;
  if (options & XKOO_ALTERNATE_USER_AUTHORITY) h.alternateUser = rq.alternateUser;
  Result r;
  switch (rq.type) {
    case XKOT_Q:
      r = openQueue(c, rq, h, rp);
      break;
    case XKOT_Q_MGR:
    case XKOT_NAMELIST:
    case XKOT_PROCESS: {
      // The queue manager may be named or left blank; it is the one object outside the tables.
      Object* o = rq.type == XKOT_Q_MGR ? (rq.name.empty() || rq.name == name_ ? &qmgr_ : nullptr)
                                        : find(rq.type, rq.name);
      if (!o) return fail(XKRC_UNKNOWN_OBJECT_NAME);
      int32_t allowed = XKOO_INQUIRE | XKOO_FAIL_IF_QUIESCING | XKOO_ALTERNATE_USER_AUTHORITY |
                        (rq.type == XKOT_Q_MGR ? XKOO_SET : 0);
      if (options & ~allowed) return fail(XKRC_OPTION_NOT_VALID_FOR_TYPE);
      h.object = o;
      ++o->handles;
      rp.name = o->name;
      rp.qmgr = name_;
      break;
    }
    default:
      return fail(XKRC_OBJECT_TYPE_ERROR);
  }
  // A list opened in part is a warning, not a failure: it still gets a handle and the warning is
  // returned with it.
  if (r.failed()) return r;
  h.hobj = c.nextHobj++;
  rp.hobj = h.hobj;
  c.handles[h.hobj] = h;
  return r;
}

// Undoes what opening did: reader and writer counts, the exclusive flag, browse locks and object
// counts. The handle passed in must already be out of the connection's table.
void QueueManager::releaseHandle(Connection& c, Handle& h) {
  (void)c;
  std::vector<Object*> touched;
  if (h.input) {
    if (h.countsInput) {
      --h.input->openInput;
      if (h.exclusive) h.input->exclusiveInput = false;
    }
    // Locks are found by the handle's serial; one left behind would hide its message from the
    // other handles.
    for (auto& [key, m] : h.input->messages)
      if (m.lockedBy == h.serial) m.lockedBy = 0;
    // A last reader that leaves messages behind would otherwise strand them untriggered.
    if (h.countsInput && h.input->openInput == 0 && !h.input->deleted)
      triggerCheck(*h.input, nullptr);
    touched.push_back(h.input);
  }
  if (h.object && h.object != h.input) touched.push_back(h.object);
  for (Destination& d : h.dests)
    if (d.queue) {
      --d.queue->openOutput;
      touched.push_back(d.queue);
    }
  for (Object* o : touched) --o->handles;
  for (Object* o : touched)
    if (o->temporaryOwner == h.serial && !o->deleted) dropQueue(o);
  // A deleted queue is kept alive in deletedQueues_ while handles still refer to it and is freed
  // once its count is down to zero.
  for (auto it = deletedQueues_.begin(); it != deletedQueues_.end();)
    it = (*it)->handles <= 0 ? deletedQueues_.erase(it) : it + 1;
  changed.notify_all();
}

// Deletes a queue and its messages; handles still open on it see it as deleted.
void QueueManager::dropQueue(Object* q) {
  // Units of work hold pointers to queues, so entries for this queue must go before it does; a
  // later commit or backout would otherwise follow them.
  for (auto& [serial, u] : units_) {
    auto gone = [q](const std::pair<Object*, MsgKey>& e) { return e.first == q; };
    std::erase_if(u.puts, gone);
    std::erase_if(u.gets, gone);
  }
  auto it = queues_.find(q->name);
  if (it == queues_.end()) return;
  // Temporary queues are not recorded as removed, and during replay the journal is being read, not
  // written.
  if (!q->isTemporary() && !replaying_) {
    ByteWriter w;
    w.i32(XKOT_Q).text(q->name);
    journal_.append(RecordType::remove, w.bytes());
  }
  q->messages.clear();
  q->deleted = true;
  // With handles still open the object moves to deletedQueues_ and its pointers stay valid;
  // without them erasing the entry frees it.
  if (q->handles > 0) deletedQueues_.push_back(std::move(it->second));
  queues_.erase(it);
}

// Refuses before it changes anything: the handle stays open if the options are wrong or the queue
// cannot be deleted as asked.
Result QueueManager::close(Connection& c, int32_t hobj, int32_t options) {
  Handle* h = handleOf(c, hobj);
  if (!h) return fail(XKRC_HOBJ_ERROR);
  if (options != XKCO_NONE && options != XKCO_DELETE && options != XKCO_DELETE_PURGE)
    return fail(XKRC_OPTIONS_ERROR);
  Result fault;
  if (faulted("CLOSE", h->name, fault)) return fault;
  Object* q = h->object;
  // Deletion on close is for queues created from a model; predefined ones keep their definition.
  bool dynamic = q && q->type == XKOT_Q && !q->deleted &&
                 q->intAttr(XKIA_DEFINITION_TYPE) != XKQDT_PREDEFINED;
  if (options != XKCO_NONE) {
    if (!dynamic) return fail(XKRC_OPTION_NOT_VALID_FOR_TYPE);
    // Plain DELETE needs an empty queue and DELETE_PURGE discards the messages, but neither is
    // allowed while a message belongs to an unfinished unit of work.
    if (options == XKCO_DELETE && q->depth() > 0) return fail(XKRC_Q_NOT_EMPTY);
    for (const auto& [key, m] : q->messages)
      if (m.putUnit || m.getUnit) return fail(XKRC_Q_NOT_EMPTY);
  }
  // The handle that created a temporary queue takes the queue with it when it goes.
  const bool goesWithHandle = q && q->temporaryOwner == h->serial;
  Handle gone = *h;
  c.handles.erase(hobj);
  releaseHandle(c, gone);
  // goesWithHandle must be tested first: in that case releaseHandle has dropped the queue already
  // and q may no longer point to a live object.
  if (options != XKCO_NONE && !goesWithHandle && !q->deleted) dropQueue(q);
  return {};
}

// Answers the selectors in order, appending integers to ints and text to chars. Values that do not
// fit give a warning and the rest are still processed, while an unknown selector or one not meant
// for this kind of object fails the call.
Result QueueManager::inquire(Connection& c, int32_t hobj, const std::vector<int32_t>& selectors,
                             int32_t intCount, int32_t charLength, std::vector<int32_t>& ints,
                             std::string& chars) {
  Handle* h = handleOf(c, hobj);
  if (!h) return fail(XKRC_HOBJ_ERROR);
  if (!(h->options & XKOO_INQUIRE) || !h->object) return fail(XKRC_NOT_OPEN_FOR_INQUIRE);
  Result fault;
  if (faulted("INQ", h->name, fault)) return fault;
  if (intCount < 0) return fail(XKRC_INT_ATTR_COUNT_ERROR);
  if (charLength < 0) return fail(XKRC_CHAR_ATTR_LENGTH_ERROR);
  Object& o = *h->object;
  if (o.deleted) return fail(XKRC_Q_DELETED);
  Result r;
  for (int32_t sel : selectors) {
    const Attribute* a = findAttribute(sel);
    if (!a || !(a->kinds & o.kind())) return fail(XKRC_SELECTOR_ERROR);
    // A width of 0 marks an integer attribute. Depth and open counts are read live from the
    // object, the rest from its stored attributes.
    if (a->width == 0) {
      int32_t v = sel == XKIA_CURRENT_Q_DEPTH    ? o.depth()
                  : sel == XKIA_OPEN_INPUT_COUNT  ? o.openInput
                  : sel == XKIA_OPEN_OUTPUT_COUNT ? o.openOutput
                                                  : o.intAttr(sel);
      // Integers beyond intCount are left out. This warning replaces an earlier one about text,
      // whereas the text warning below never replaces this one.
      if (int32_t(ints.size()) < intCount) ints.push_back(v);
      else r = warn(XKRC_INT_ATTR_COUNT_TOO_SMALL);
      continue;
    }
    auto it = o.chars.find(sel);
    // An attribute that was never set reads as blanks in its full width, so later values keep
    // their place.
    std::string v = it == o.chars.end() ? std::string(a->width, ' ') : it->second;
    // With a charLength of 60 and two 48-character attributes, the first is returned whole and the
    // second is cut to the remaining 12; a third would add nothing.
    size_t room = size_t(charLength) - chars.size();
    if (v.size() > room) {
      if (r.reason == XKRC_NONE) r = warn(XKRC_CHAR_ATTRS_TOO_SHORT);
      v.resize(room);
    }
    chars += v;
  }
  return r;
}

Result QueueManager::set(Connection& c, int32_t hobj, const std::vector<int32_t>& selectors,
                         const std::vector<int32_t>& ints, const std::string& chars) {
  Handle* h = handleOf(c, hobj);
  if (!h) return fail(XKRC_HOBJ_ERROR);
  if (!(h->options & XKOO_SET) || !h->object) return fail(XKRC_NOT_OPEN_FOR_SET);
  Result fault;
  if (faulted("SET", h->name, fault)) return fault;
  Object& o = *h->object;
  if (o.deleted) return fail(XKRC_Q_DELETED);
  // Changes are collected in a copy, so an invalid value at any selector leaves the object exactly
  // as it was.
  Object changedCopy = o;
  size_t nextInt = 0, nextChar = 0;
  for (int32_t sel : selectors) {
    const Attribute* a = findAttribute(sel);
    if (!a || !(a->kinds & o.kind()) || !a->settable) return fail(XKRC_SELECTOR_ERROR);
    // Text values are taken from chars one after another, each in the full width of its attribute;
    // a caller must pad them.
    if (a->width > 0) {
      if (chars.size() - nextChar < a->width) return fail(XKRC_CHAR_ATTR_LENGTH_ERROR);
      changedCopy.chars[sel] = chars.substr(nextChar, a->width);
      nextChar += a->width;
      continue;
    }
    if (nextInt >= ints.size()) return fail(XKRC_INT_ATTR_COUNT_ERROR);
    int32_t v = ints[nextInt++];
    switch (sel) {
      case XKIA_INHIBIT_GET:
      case XKIA_INHIBIT_PUT:
        if (v != 0 && v != 1) return fail(XKRC_INHIBIT_VALUE_ERROR);
        break;
      case XKIA_TRIGGER_CONTROL:
        if (v != XKTC_OFF && v != XKTC_ON) return fail(XKRC_TRIGGER_CONTROL_ERROR);
        break;
      case XKIA_TRIGGER_TYPE:
        if (v < XKTT_NONE || v > XKTT_DEPTH) return fail(XKRC_TRIGGER_TYPE_ERROR);
        break;
      case XKIA_TRIGGER_DEPTH:
        if (v < 1) return fail(XKRC_TRIGGER_DEPTH_ERROR);
        break;
      case XKIA_TRIGGER_MSG_PRIORITY:
        if (v < 0 || v > qmgr_.intAttr(XKIA_MAX_PRIORITY)) return fail(XKRC_TRIGGER_MSG_PRIORITY_ERR);
        break;
      default:
        if (v != 0 && v != 1) return fail(XKRC_SELECTOR_ERROR);
        break;
    }
    changedCopy.ints[sel] = v;
  }
  // Compared before the new values are applied. Setting the control to on when it is on already
  // does not count, so it cannot fire a second trigger.
  const bool switchedOn = o.intAttr(XKIA_TRIGGER_CONTROL) != XKTC_ON &&
                         changedCopy.intAttr(XKIA_TRIGGER_CONTROL) == XKTC_ON;
  // Just the attributes are taken over from the copy; messages and open counts are not assigned
  // back.
  o.ints = changedCopy.ints;
  o.chars = changedCopy.chars;
  if (!journalObject(o)) return fail(XKRC_RESOURCE_PROBLEM);
  // Waiters must look again, since a queue that is now inhibited for get makes waitCheck fail.
  changed.notify_all();
  if (switchedOn) triggerCheck(o, nullptr);
  return {};
}

// Writes the matching objects as a count, then for each its name, the number of integers with
// selector and value pairs, and the number of texts with their pairs. A reader depends on exactly
// this order.
void QueueManager::listObjects(int32_t type, const std::string& pattern, ByteWriter& w) {
  // A trailing star makes the pattern a prefix, and "*" alone has an empty stem that matches every
  // name. Other patterns, the empty one included, must equal the name. The queue manager is listed
  // whatever the pattern.
  const bool prefix = !pattern.empty() && pattern.back() == '*';
  const std::string stem = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
  std::vector<const Object*> found;
  if (type == XKOT_Q_MGR) {
    found.push_back(&qmgr_);
  } else {
    for (const auto& [name, o] : tableFor(type))
      if (prefix ? name.compare(0, stem.size(), stem) == 0 : name == stem) found.push_back(o.get());
  }
  w.i32(int32_t(found.size()));
  for (const Object* o : found) {
    // A copy, because live counts are added for queues. They must be in before the size is
    // written, or the count would not match the pairs that follow.
    std::map<int32_t, int32_t> ints = o->ints;
    if (o->type == XKOT_Q) {
      ints[XKIA_OPEN_INPUT_COUNT] = o->openInput;
      ints[XKIA_OPEN_OUTPUT_COUNT] = o->openOutput;
      if (o->isLocalQueue()) ints[XKIA_CURRENT_Q_DEPTH] = o->depth();
    }
    w.text(o->type == XKOT_Q_MGR ? name_ : o->name).i32(int32_t(ints.size()));
    for (const auto& [selector, value] : ints) w.i32(selector).i32(value);
    w.i32(int32_t(o->chars.size()));
    for (const auto& [selector, text] : o->chars) w.i32(selector).text(text);
  }
}

}  // namespace xkqm
