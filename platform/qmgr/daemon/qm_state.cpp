// The queue manager's state across restarts: default objects, the journal's replay and
// snapshot, connections, and the control operations.
#include <pwd.h>
#include <sys/time.h>

#include <strings.h>

#include <cstring>

#include "names.h"
#include "queue_manager.h"
#include "wire.h"

namespace xkqm {

namespace {

uint64_t nowMicros() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

// The field order here is the journal's layout for an object: type, name, then each map as a count
// followed by its pairs. readObject() has to take the fields back in the same order.
void writeObject(ByteWriter& w, const Object& o) {
  w.i32(o.type).text(o.name).i32(int32_t(o.ints.size()));
  for (const auto& [sel, v] : o.ints) w.i32(sel).i32(v);
  w.i32(int32_t(o.chars.size()));
  for (const auto& [sel, v] : o.chars) w.i32(sel).text(v);
}

// Both loops stop at the first failed read, so the result may be half filled; the caller has to
// check r.failed() before using it. A zero or negative count reads no pairs.
Object readObject(FrameReader& r) {
  Object o;
  o.type = r.i32();
  o.name = r.text();
  for (int32_t n = r.i32(); n > 0 && !r.failed(); --n) {
    int32_t sel = r.i32();
    o.ints[sel] = r.i32();
  }
  for (int32_t n = r.i32(); n > 0 && !r.failed(); --n) {
    int32_t sel = r.i32();
    o.chars[sel] = r.text();
  }
  return o;
}

// Puts the record type in front of the body, the form that snapshot() returns. Journal::append()
// is given the type separately, so bodies meant for it do not go through here.
std::vector<uint8_t> record(RecordType type, ByteWriter& w) {
  ByteWriter r;
  r.u32(uint32_t(type)).raw(w.bytes().data(), w.bytes().size());
  return std::move(r.bytes());
}

// The objects every new queue manager has: (kind, name, integer settings).
struct DefaultObject {
  Kind kind;
  const char* name;
  int32_t usage;
  int32_t persistence;
};
const DefaultObject kDefaults[] = {
    {kLocal, "SYSTEM.DEFAULT.LOCAL.QUEUE", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
    {kModel, "SYSTEM.DEFAULT.MODEL.QUEUE", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
    {kLocal, "SYSTEM.DEFAULT.INITIATION.QUEUE", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
    {kLocal, "SYSTEM.DEAD.LETTER.QUEUE", XKUS_NORMAL, XKPER_PERSISTENT},
    {kLocal, "SYSTEM.ADMIN.COMMAND.QUEUE", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
    {kLocal, "SYSTEM.CHANNEL.SYNCQ", XKUS_NORMAL, XKPER_PERSISTENT},
    {kLocal, "SYSTEM.CHANNEL.INITQ", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
    {kLocal, "SYSTEM.CLUSTER.COMMAND.QUEUE", XKUS_NORMAL, XKPER_PERSISTENT},
    {kLocal, "SYSTEM.CLUSTER.REPOSITORY.QUEUE", XKUS_NORMAL, XKPER_PERSISTENT},
    {kLocal, "SYSTEM.CLUSTER.TRANSMIT.QUEUE", XKUS_TRANSMISSION, XKPER_PERSISTENT},
    {kLocal, "SYSTEM.ADMIN.QMGR.EVENT", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
    {kLocal, "SYSTEM.ADMIN.CHANNEL.EVENT", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
    {kLocal, "SYSTEM.ADMIN.PERFM.EVENT", XKUS_NORMAL, XKPER_NOT_PERSISTENT},
};

}  // namespace

StateMutex::StateMutex() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // With this glibc kind a waiting writer holds back new readers, so a steady stream of readers
  // cannot starve it. The price is that a thread must not take the read lock again while it holds
  // it: with a writer waiting in between, both would block.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

StateMutex::~StateMutex() { pthread_rwlock_destroy(&lock_); }

QueueManager::QueueManager(std::string name, std::string directory)
    : name_(std::move(name)), directory_(std::move(directory)) {
  qmgr_ = newObject(kQmgr, name_);
  // The start time in microseconds becomes the first half of the unit ids that unitOf() makes,
  // which keeps them apart from the ids of in-doubt units restored from an earlier run.
  runStamp_ = nowMicros();
  idCounter_ = runStamp_;
}

int32_t QueueManager::ccsid() const { return qmgr_.intAttr(XKIA_CODED_CHAR_SET_ID); }

// Nothing is journaled here. start() writes the result out as part of the snapshot that follows.
void QueueManager::defineDefaults() {
  for (const DefaultObject& d : kDefaults) {
    auto o = std::make_unique<Object>(newObject(d.kind, d.name));
    o->ints[XKIA_USAGE] = d.usage;
    o->ints[XKIA_DEF_PERSISTENCE] = d.persistence;
    queues_[d.name] = std::move(o);
  }
}

// The order matters: replay first, defaults only for an empty journal, and the snapshot last, so
// that it holds whatever the earlier steps produced.
bool QueueManager::start() {
  std::string path = directory_ + "/journal";
  bool any = false;
  // While this is set, journalObject() and journalCommit() report success without writing, and
  // settle() announces no arrived messages, so replay does not journal its own work again.
  replaying_ = true;
  Journal::replay(path, [&](RecordType t, const uint8_t* p, size_t n) {
    any = true;
    applyRecord(t, p, n);
  });
  replaying_ = false;
  // One replayed record is enough to skip the defaults. A default object that was deleted
  // therefore stays deleted after a restart.
  if (!any) defineDefaults();
  // Set after the replay because a replayed queue manager definition replaces the whole character
  // map, the name included.
  qmgr_.chars[XKCA_Q_MGR_NAME] = padded(name_, 48);
  // Units left in doubt by the previous run have no connection any more.
  for (auto& [serial, u] : units_) u.owner = 0;
  return journal_.open(path) && journal_.rewrite(snapshot());
}

// ---- journal records -----------------------------------------------------------------------

std::map<std::string, std::unique_ptr<Object>>& QueueManager::tableFor(int32_t type) {
  // Any type other than a namelist or a process falls through to the queues, so an unexpected type
  // value is looked up there too.
  return type == XKOT_NAMELIST ? namelists_ : type == XKOT_PROCESS ? processes_ : queues_;
}

// Redoes one journal record on the state in memory. A record that cannot be read in full is
// dropped without an error, except that a commit or prepare record keeps the operations read
// before the bad one.
void QueueManager::applyRecord(RecordType type, const uint8_t* p, size_t n) {
  FrameReader r(p, n);
  switch (type) {
    case RecordType::define: {
      Object o = readObject(r);
      if (r.failed()) return;
      if (o.type == XKOT_Q_MGR) {
        // Only the settings are taken over; the name and other members of qmgr_ keep what the
        // constructor gave them.
        qmgr_.ints = o.ints;
        qmgr_.chars = o.chars;
        return;
      }
      auto& table = tableFor(o.type);
      auto it = table.find(o.name);
      if (it != table.end()) {
        // The object is changed in place, not replaced, because units hold raw pointers to queue
        // objects in their puts and gets.
        it->second->ints = o.ints;
        it->second->chars = o.chars;
      } else {
        // The name is copied first because an assignment evaluates its right side before its left:
        // by the time table[...] is indexed, o has been moved from and o.name can no longer be
        // relied on.
        std::string name = o.name;
        table[name] = std::make_unique<Object>(std::move(o));
      }
      return;
    }
    case RecordType::remove: {
      int32_t t = r.i32();
      std::string name = r.text();
      if (!r.failed()) tableFor(t).erase(name);
      return;
    }
    case RecordType::commit:
      applyOps(p, n, nullptr);
      return;
    case RecordType::prepare: {
      Unit u;
      // The unit gets a serial of this run, while its id comes from the journal. The serial is
      // just the key in units_; the id is what a later resolve record or call uses to find it.
      u.serial = nextSerial_++;
      r.raw(u.id.data(), u.id.size());
      if (r.failed()) return;
      u.prepared = true;
      // applyOps() must add its puts, gets and pads to the copy kept in units_, not to the local
      // u, which ends with this case.
      Unit& stored = units_[u.serial] = u;
      applyOps(p + u.id.size(), n - u.id.size(), &stored);
      return;
    }
    case RecordType::resolve: {
      UnitId id;
      r.raw(id.data(), id.size());
      int32_t action = r.i32();
      Unit* u = r.failed() ? nullptr : findUnit(id);
      // A resolve record for an unknown unit is ignored. Any action other than commit backs the
      // unit out.
      if (u) settle(*u, action == XKSP_RESOLVE_COMMIT);
      return;
    }
  }
}

// Applies operations: at once (unit null), or as the pending work of an in-doubt unit.
void QueueManager::applyOps(const uint8_t* p, size_t n, Unit* unit) {
  FrameReader r(p, n);
  // Operations follow each other without a length field, so each case has to read exactly the
  // fields its writer put there, even when the operation is then skipped; otherwise the next one
  // would start at the wrong byte.
  while (!r.atEnd() && !r.failed()) {
    OpType op = OpType(r.u32());
    std::string name = r.text();
    switch (op) {
      case OpType::put:
      case OpType::remove:
      case OpType::backout: {
        // The braces guarantee that the priority is read before the sequence number; as arguments
        // in parentheses the two reads could run in either order.
        MsgKey key{r.i32(), r.u64()};
        Message m;
        if (op == OpType::put) {
          r.raw(&m.md, sizeof m.md);
          m.data = r.blob();
        }
        int32_t count = op == OpType::backout ? r.i32() : 0;
        auto it = queues_.find(name);
        // An operation on a queue that does not exist is skipped, which is why snapshot() writes
        // the object definitions before the messages.
        if (r.failed() || it == queues_.end()) break;
        Object& q = *it->second;
        // Keeps nextSeq_ above every sequence number seen, so a new message cannot get the key of
        // a restored one. With nextSeq_ at 10, a key with sequence 41 moves it to 42.
        if (key.seq >= nextSeq_) nextSeq_ = key.seq + 1;
        if (op == OpType::put) {
          // The flag is not part of the operation. It can be set here because unitOps() and
          // snapshot() write persistent messages only.
          m.persistent = true;
          m.putUnit = unit ? unit->serial : 0;
          q.messages[key] = std::move(m);
          if (unit) unit->puts.push_back({&q, key});
        } else if (op == OpType::remove) {
          auto mit = q.messages.find(key);
          if (mit == q.messages.end()) break;
          if (unit) {
            // The message stays on the queue, marked with the unit, until settle() either erases
            // it or clears the mark.
            mit->second.getUnit = unit->serial;
            unit->gets.push_back({&q, key});
          } else {
            q.messages.erase(mit);
          }
        } else {
          auto mit = q.messages.find(key);
          // The record carries the resulting count, not an increment, so applying it to a message
          // that already has that count changes nothing.
          if (mit != q.messages.end()) mit->second.md.backoutCount = count;
        }
        break;
      }
      case OpType::padCreate: {
        int32_t size = r.i32();
        if (!r.failed()) pads_[name].size = size;
        break;
      }
      case OpType::padWrite: {
        UnitId id;
        r.raw(id.data(), id.size());
        std::vector<uint8_t> data = r.blob();
        auto it = pads_.find(name);
        if (r.failed() || it == pads_.end()) break;
        if (unit) {
          // As in a live unit, the new content waits beside the old one until settle() moves it
          // into place or drops it.
          it->second.pendingUnit = unit->serial;
          it->second.pending = std::move(data);
          unit->pads.push_back(name);
        } else {
          it->second.data = std::move(data);
        }
        it->second.lastUnit = id;
        break;
      }
      case OpType::padDelete:
        pads_.erase(name);
        break;
    }
  }
}

// Builds the records from which applyRecord() can restore the present state. Objects come first,
// then messages and pads, then prepared units, because each group refers to entries of the ones
// before it.
std::vector<std::vector<uint8_t>> QueueManager::snapshot() const {
  std::vector<std::vector<uint8_t>> out;
  ByteWriter q;
  writeObject(q, qmgr_);
  // Written even when nothing else exists, so the next start finds at least one record and does
  // not define the defaults again.
  out.push_back(record(RecordType::define, q));
  for (const auto* table : {&queues_, &namelists_, &processes_})
    for (const auto& [name, o] : *table) {
      if (o->isTemporary()) continue;
      ByteWriter w;
      writeObject(w, *o);
      out.push_back(record(RecordType::define, w));
    }
  ByteWriter ops;
  for (const auto& [name, o] : queues_)
    for (const auto& [key, m] : o->messages)
      if (m.persistent && m.putUnit == 0) {
        // Messages put by an unfinished unit were left out above; those of a prepared unit follow
        // in its prepare record. A message that a prepared unit has got is written here as
        // present, and the remove operation in the prepare record marks it again on replay.
        ops.u32(uint32_t(OpType::put)).text(name).i32(key.negPriority).u64(key.seq);
        ops.raw(&m.md, sizeof m.md).blob(m.data);
      }
  for (const auto& [name, pad] : pads_) {
    // Creation has to come before the write, since replay ignores a write to an unknown pad.
    // Pending content is not included; for a prepared unit it travels in the prepare record.
    ops.u32(uint32_t(OpType::padCreate)).text(name).i32(pad.size);
    ops.u32(uint32_t(OpType::padWrite)).text(name).raw(pad.lastUnit.data(), pad.lastUnit.size());
    ops.blob(pad.data);
  }
  out.push_back(record(RecordType::commit, ops));
  // Units that are not prepared get no record, so after a restart from this snapshot their puts
  // are gone and the messages they got are available again.
  for (const auto& [serial, u] : units_)
    if (u.prepared) {
      ByteWriter w;
      w.raw(u.id.data(), u.id.size());
      std::vector<uint8_t> body = unitOps(u);
      w.raw(body.data(), body.size());
      out.push_back(record(RecordType::prepare, w));
    }
  return out;
}

// True means that the object is recorded or needs no record, as during replay or for a temporary
// queue; false means that the write failed.
bool QueueManager::journalObject(const Object& o) {
  if (replaying_ || (o.type == XKOT_Q && o.isTemporary())) return true;
  ByteWriter w;
  writeObject(w, o);
  return journal_.append(RecordType::define, w.bytes());
}

// Empty operations count as success without a write, so a unit with no persistent work adds
// nothing to the journal.
bool QueueManager::journalCommit(const std::vector<uint8_t>& ops) {
  return replaying_ || ops.empty() || journal_.append(RecordType::commit, ops);
}

// ---- connections ---------------------------------------------------------------------------

Result QueueManager::connect(Connection& c, const std::string& program, uid_t uid) {
  if (stopping_) return fail(XKRC_Q_MGR_STOPPING);
  if (quiescing_) return fail(XKRC_Q_MGR_QUIESCING);
  c.own = Identity{};
  passwd pw{}, *found = nullptr;
  char buf[1024];
  // Without a password entry, or when the lookup fails (for instance because buf is too small),
  // the number itself serves as the name: uid 1234 becomes "1234". The name is copied into a
  // string because pw_name points into buf.
  std::string user = getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found
                         ? pw.pw_name
                         : std::to_string(uid);
  padded(c.own.userId, sizeof c.own.userId, user);
  padded(c.own.applName, sizeof c.own.applName, program);
  c.own.applType = XKAT_UNIX;
  // own keeps the original identity, so that adopt() can return to it after identity has been
  // changed.
  c.identity = c.own;
  return {};
}

void QueueManager::endConnection(Connection& c) {
  if (c.unit) {
    auto it = units_.find(c.unit);
    if (it != units_.end()) {
      // A prepared unit outlives its connection: with owner 0 it waits for resolve(). A unit that
      // is not prepared is backed out.
      if (it->second.prepared) it->second.owner = 0;
      else backoutUnit(it->second);
    }
    c.unit = 0;
  }
  for (auto& [hobj, h] : c.handles) releaseHandle(c, h);
  c.handles.clear();
  changed.notify_all();
}

void QueueManager::quiesce() {
  quiescing_ = true;
  // Wakes the threads waiting on changed, so that they can notice the new flag.
  changed.notify_all();
}

void QueueManager::stop() {
  stopping_ = true;
  changed.notify_all();
}

// ---- control -------------------------------------------------------------------------------

namespace {

// Applies the KEY=VALUE settings of words[from...] to the object of the kind.
Result setAttributes(Object& o, Kind kind, const std::vector<std::string>& words, size_t from) {
  // Settings are applied one by one, so an error in a later word leaves the earlier ones in o.
  // define() therefore passes a copy and takes it over only on success.
  for (size_t i = from; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    // A word without an equals sign gets no attribute and fails below just like an unknown
    // keyword, or one that does not belong to this kind.
    const Attribute* a = eq == std::string::npos ? nullptr : findAttribute(words[i].substr(0, eq));
    if (!a || !(a->kinds & kind)) return fail(XKRC_SELECTOR_ERROR);
    std::string value = words[i].substr(eq + 1);
    if (a->selector == XKCA_NAMES) {
      std::string names;
      int32_t count = 0;
      // Names are joined into one string of 48-character fields. "A,B" gives 96 characters and a
      // count of 2; "A," also counts 2, the second name being blank, because at may equal the size
      // once. An empty value gives no names and a count of 0.
      for (size_t at = 0; at <= value.size() && !value.empty();) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        names += padded(value.substr(at, comma - at), 48);
        ++count;
        at = comma + 1;
      }
      o.chars[XKCA_NAMES] = names;
      o.ints[XKIA_NAME_COUNT] = count;
    } else if (a->width == 0) {
      char* end = nullptr;
      // Base 0 accepts the C notations: "16" and "0x10" both give 16, while "010" gives 8. The
      // check below rejects an empty value and trailing characters, so "5x" fails.
      long v = std::strtol(value.c_str(), &end, 0);
      if (value.empty() || *end) return fail(XKRC_SELECTOR_ERROR);
      o.ints[a->selector] = int32_t(v);
    } else {
      if (value.size() > a->width) return fail(XKRC_CHAR_ATTR_LENGTH_ERROR);
      o.chars[a->selector] = padded(value, a->width);
    }
  }
  return {};
}

}  // namespace

Result QueueManager::define(const std::vector<std::string>& words, bool replace) {
  if (words.size() < 2) return fail(XKRC_OBJECT_TYPE_ERROR);
  if (strcasecmp(words[0].c_str(), "qmgr") == 0) {
    // The queue manager itself: it is never defined, only altered; no name follows the kind.
    if (!replace) return fail(XKRC_OBJECT_ALREADY_EXISTS);
    Object o = qmgr_;
    Result r = setAttributes(o, kQmgr, words, 1);
    if (r.failed()) return r;
    qmgr_.ints = o.ints;
    qmgr_.chars = o.chars;
    return journalObject(qmgr_) ? Result{} : fail(XKRC_RESOURCE_PROBLEM);
  }
  bool ok = false;
  Kind kind = kindOfName(words[0], ok);
  const std::string& name = words[1];
  if (!ok) return fail(XKRC_OBJECT_TYPE_ERROR);
  if (!validObjectName(name)) return fail(XKRC_OBJECT_NAME_ERROR);
  Object o = newObject(kind, name);
  auto& table = tableFor(o.type);
  auto existing = table.find(name);
  if (existing != table.end() && !replace) return fail(XKRC_OBJECT_ALREADY_EXISTS);
  // Altering starts from the present settings instead of the defaults, so keywords that are not
  // mentioned keep their values. The kind has to match because different kinds of queue share one
  // table.
  if (existing != table.end()) {
    if (existing->second->kind() != kind) return fail(XKRC_OBJECT_TYPE_ERROR);
    o.ints = existing->second->ints;
    o.chars = existing->second->chars;
  }
  Result r = setAttributes(o, kind, words, 2);
  if (r.failed()) return r;
  if (existing != table.end()) {
    // The existing object stays at its address, since units may point to it.
    existing->second->ints = o.ints;
    existing->second->chars = o.chars;
  } else {
    existing = table.emplace(name, std::make_unique<Object>(std::move(o))).first;
  }
  if (!journalObject(*existing->second)) return fail(XKRC_RESOURCE_PROBLEM);
  return {};
}

Result QueueManager::deleteObject(int32_t type, const std::string& name) {
  auto& table = tableFor(type);
  auto it = table.find(name);
  if (it == table.end()) return fail(XKRC_UNKNOWN_OBJECT_NAME);
  if (it->second->handles > 0) return fail(XKRC_OBJECT_IN_USE);
  // Messages of unfinished units count as well: an uncommitted put is already on the queue, and a
  // message being got is still there.
  if (!it->second->messages.empty()) return fail(XKRC_Q_NOT_EMPTY);
  ByteWriter w;
  w.i32(type).text(name);
  // The record is written before the object is erased, so a failed write leaves the object in
  // place.
  if (!journal_.append(RecordType::remove, w.bytes())) return fail(XKRC_RESOURCE_PROBLEM);
  table.erase(it);
  return {};
}

void QueueManager::setFault(const std::string& call, const std::string& queue, int32_t reason,
                            int32_t count) {
  // Reason 0 removes the fault. Otherwise a positive count limits how often it strikes, and a
  // count of 0 or less keeps it until it is removed.
  if (reason == 0) faults_.erase({call, queue});
  else faults_[{call, queue}] = {reason, count};
}

bool QueueManager::faulted(const char* call, const std::string& queue, Result& r,
                           bool (*applies)(int32_t reason)) {
  // A fault set for this very queue is tried before one for "*". One that applies() turns down is
  // passed over without using up its count.
  for (const std::string& q : {queue, std::string("*")}) {
    auto it = faults_.find({call, q});
    if (it == faults_.end() || (applies && !applies(it->second.first))) continue;
    r = fail(it->second.first);
    // With a count of 2, the first hit leaves 1, the second reaches 0 and erases the entry, and
    // the third call finds nothing. The reason has to be read before this, because the erase ends
    // the entry's life.
    if (it->second.second > 0 && --it->second.second == 0) faults_.erase(it);
    return true;
  }
  return false;
}

}  // namespace xkqm
