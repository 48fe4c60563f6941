// Units of work (commit, back out, prepare and resolve), identities and scratch pads.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_codec.h"
#include "queue_manager.h"
#include "wire.h"

namespace xkqm {

// Returns the connection's unit and starts one when there is none, so a unit comes into being with
// the first work that needs it. A unit number that is no longer in units_ also leads to a new
// unit.
Unit& QueueManager::unitOf(Connection& c) {
  if (c.unit) {
    auto it = units_.find(c.unit);
    if (it != units_.end()) return it->second;
  }
  Unit u;
  u.serial = nextSerial_++;
  u.owner = c.id;
  // The first 16 bytes of the id are the run stamp and the serial, both big-endian: serial 5 fills
  // bytes 8 to 15 with seven zeros and a 5. The stamp tells runs apart, the serial the units
  // within a run.
  xk::store_be32(u.id.data(), uint32_t(runStamp_ >> 32));
  xk::store_be32(u.id.data() + 4, uint32_t(runStamp_));
  xk::store_be32(u.id.data() + 8, uint32_t(u.serial >> 32));
  xk::store_be32(u.id.data() + 12, uint32_t(u.serial));
  c.unit = u.serial;
  return units_[u.serial] = u;
}

// Searches one by one because units_ is keyed by serial, while resolve calls and journal records
// know only the id.
Unit* QueueManager::findUnit(const UnitId& id) {
  for (auto& [serial, u] : units_)
    if (u.id == id) return &u;
  return nullptr;
}

// The journal form of a unit's persistent work: what a commit or a prepare record carries.
std::vector<uint8_t> QueueManager::unitOps(const Unit& u) const {
  ByteWriter w;
  for (const auto& [q, key] : u.puts) {
    auto it = q->messages.find(key);
    // Work that is not persistent, or whose message has left the queue, is not recorded and so
    // does not survive a restart.
    if (it == q->messages.end() || !it->second.persistent) continue;
    w.u32(uint32_t(OpType::put)).text(q->name).i32(key.negPriority).u64(key.seq);
    w.raw(&it->second.md, sizeof it->second.md).blob(it->second.data);
  }
  for (const auto& [q, key] : u.gets) {
    auto it = q->messages.find(key);
    if (it == q->messages.end() || !it->second.persistent) continue;
    w.u32(uint32_t(OpType::remove)).text(q->name).i32(key.negPriority).u64(key.seq);
  }
  for (const std::string& name : u.pads) {
    auto it = pads_.find(name);
    // A pad counts only while its pending content still belongs to this unit; settle() makes the
    // same check.
    if (it == pads_.end() || it->second.pendingUnit != u.serial) continue;
    w.u32(uint32_t(OpType::padWrite)).text(name).raw(u.id.data(), u.id.size());
    w.blob(it->second.pending);
  }
  return std::move(w.bytes());
}

// Makes a unit's work take effect (commit) or undoes it, and forgets the unit.
void QueueManager::settle(Unit& u, bool commit) {
  // Arrivals are collected and announced at the end, when the unit's gets and pads are settled too
  // and the unit itself is gone.
  std::vector<std::pair<Object*, MsgKey>> arrived;
  for (const auto& [q, key] : u.puts) {
    auto it = q->messages.find(key);
    if (it == q->messages.end()) continue;
    if (commit) {
      it->second.putUnit = 0;
      arrived.push_back({q, key});
    } else {
      // Puts are undone before gets, so a message that the unit both put and got is already gone
      // when the gets are handled and receives no backout count.
      q->messages.erase(it);
    }
  }
  for (const auto& [q, key] : u.gets) {
    auto it = q->messages.find(key);
    if (it == q->messages.end()) continue;
    if (commit) {
      q->messages.erase(it);
    } else {
      it->second.getUnit = 0;
      ++it->second.md.backoutCount;
    }
  }
  for (const std::string& name : u.pads) {
    auto it = pads_.find(name);
    if (it == pads_.end() || it->second.pendingUnit != u.serial) continue;
    if (commit) {
      it->second.data = std::move(it->second.pending);
      it->second.lastUnit = u.id;
    }
    // Needed in both cases: a backout drops the new content, and after a commit the moved-from
    // vector is brought back to a known empty state.
    it->second.pending.clear();
    it->second.pendingUnit = 0;
  }
  // This destroys u, so nothing below may use it, and neither may the caller after settle()
  // returns.
  units_.erase(u.serial);
  for (const auto& [q, key] : arrived) {
    // The message is looked up again by key because it may have gone meanwhile, for instance when
    // the same unit also got it and the loop above erased it.
    auto it = q->messages.find(key);
    if (it == q->messages.end()) continue;
    if (replaying_) continue;
    messageArrived(*q, it->second);
  }
  changed.notify_all();
}

// journaled says that a prepare record already holds the unit's work. Then a short resolve record
// is enough; otherwise the work itself is written as a commit record.
Result QueueManager::commitUnit(Unit& u, bool journaled) {
  bool written;
  if (journaled) {
    ByteWriter w;
    w.raw(u.id.data(), u.id.size()).i32(XKSP_RESOLVE_COMMIT);
    written = journal_.append(RecordType::resolve, w.bytes());
  } else {
    written = journalCommit(unitOps(u));
  }
  // Nothing takes effect before the journal has accepted it. If the write fails, a unit without a
  // prepare record is backed out, while a prepared one stays as it is, since its prepare record
  // still stands.
  if (!written) {
    if (!journaled) {
      backoutUnit(u);
      return fail(XKRC_BACKED_OUT);
    }
    return fail(XKRC_RESOURCE_PROBLEM);
  }
  settle(u, true);
  return {};
}

// Backing out changes the backout counts of persistent messages, so these are journaled too; the
// puts need no record, because they were never written as committed.
void QueueManager::backoutUnit(Unit& u) {
  ByteWriter counts;
  for (const auto& [q, key] : u.gets) {
    auto it = q->messages.find(key);
    if (it == q->messages.end() || !it->second.persistent) continue;
    counts.u32(uint32_t(OpType::backout)).text(q->name).i32(key.negPriority).u64(key.seq);
    // One is added because settle() raises the count in memory only afterwards: a message at 2 is
    // recorded as 3 and then becomes 3.
    counts.i32(it->second.md.backoutCount + 1);
  }
  if (u.prepared) {
    ByteWriter w;
    w.raw(u.id.data(), u.id.size()).i32(XKSP_RESOLVE_BACKOUT);
    journal_.append(RecordType::resolve, w.bytes());
  }
  // The counts must follow the resolve record. On replay the resolve raises a count from 2 to 3
  // and the record then sets it to 3; the other way round it would be set to 3 and then raised to
  // 4.
  journalCommit(counts.bytes());
  settle(u, false);
}

// The connection's open unit, which the call ends (null when it has none).
Unit* QueueManager::takeUnit(Connection& c) {
  auto it = units_.find(c.unit);
  c.unit = 0;
  return it == units_.end() ? nullptr : &it->second;
}

Result QueueManager::commit(Connection& c) {
  Result fault;
  // Checked before takeUnit(), so a call that fails this way leaves the unit open and the
  // connection can try again.
  if (faulted("CMIT", "*", fault)) return fault;
  Unit* u = takeUnit(c);
  return u ? commitUnit(*u, u->prepared) : Result{};
}

Result QueueManager::backout(Connection& c) {
  Result fault;
  if (faulted("BACK", "*", fault)) return fault;
  if (Unit* u = takeUnit(c)) backoutUnit(*u);
  return {};
}

// Having no unit, or one that is already prepared, is a success with nothing to do. The connection
// stays the owner, so it can still end the unit with commit() or backout().
Result QueueManager::prepare(Connection& c) {
  if (!c.unit) return {};
  auto it = units_.find(c.unit);
  if (it == units_.end() || it->second.prepared) return {};
  Unit& u = it->second;
  ByteWriter w;
  // applyRecord() expects the id first and takes everything after it as operations.
  w.raw(u.id.data(), u.id.size());
  std::vector<uint8_t> ops = unitOps(u);
  w.raw(ops.data(), ops.size());
  // The unit counts as prepared only once the record is written; on failure it remains an ordinary
  // open unit.
  if (!journal_.append(RecordType::prepare, w.bytes())) return fail(XKRC_RESOURCE_PROBLEM);
  u.prepared = true;
  return {};
}

Result QueueManager::resolve(const UnitId& id, int32_t action) {
  if (action != XKSP_RESOLVE_COMMIT && action != XKSP_RESOLVE_BACKOUT)
    return fail(XKRC_OPTIONS_ERROR);
  Unit* u = findUnit(id);
  if (!u || !u->prepared) return fail(XKRC_UOW_NOT_AVAILABLE);
  // While its connection lives, a prepared unit can be ended by that connection alone.
  // endConnection() and start() set the owner to 0.
  if (u->owner != 0) return fail(XKRC_OBJECT_IN_USE);
  if (action == XKSP_RESOLVE_COMMIT) return commitUnit(*u, true);
  backoutUnit(*u);
  return {};
}

namespace {

// Tests see whom a connection adopted (no call of the queuing interface tells it): each
// adoption is a line of the file that XKQMD_ADOPTION_LOG names, when it names one.
void noteAdoption(int32_t options, const Identity& who) {
  const char* path = std::getenv("XKQMD_ADOPTION_LOG");
  if (path == nullptr) return;
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  // The user id is a fixed-width field that need not end in a zero byte, so the precision limits
  // how far it is read.
  std::fprintf(f, "%d %.*s ", options, int(sizeof who.userId), who.userId);
  for (uint8_t b : who.token) std::fprintf(f, "%02x", b);
  std::fprintf(f, "\n");
  std::fclose(f);
}

}  // namespace

Result QueueManager::adopt(Connection& c, int32_t options, const Identity& who) {
  if (options & XKADOPT_UNDO) {
    // Undo returns to the connection's own identity in one step, however many adoptions came
    // before, and ignores who.
    c.identity = c.own;
    c.adopted = false;
    return {};
  }
  // Options 2, 4 and 8 name the parts adopted besides the user; without any, all of them.
  const bool all = (options & (XKADOPT_APPL_NAME | XKADOPT_ACCOUNTING | XKADOPT_APPL_TYPE)) == 0;
  // The user is taken in every case. Parts that are not chosen keep their present values, which
  // may come from an earlier adoption: with XKADOPT_APPL_NAME alone, the token and the application
  // type stay as they were.
  std::memcpy(c.identity.userId, who.userId, sizeof c.identity.userId);
  if (all || (options & XKADOPT_APPL_NAME))
    std::memcpy(c.identity.applName, who.applName, sizeof c.identity.applName);
  if (all || (options & XKADOPT_ACCOUNTING))
    std::memcpy(c.identity.token, who.token, sizeof c.identity.token);
  if (all || (options & XKADOPT_APPL_TYPE)) c.identity.applType = who.applType;
  // Each adoption sets this afresh, so one without XKADOPT_AS_USER also clears the mark left by an
  // earlier one.
  c.adopted = (options & XKADOPT_AS_USER) != 0;
  noteAdoption(options, who);
  return {};
}

// ---- scratch pads --------------------------------------------------------------------------

Result QueueManager::padCreate(Connection& c, const std::string& name, int32_t size) {
  (void)c;
  if (name.empty()) return fail(XKRC_OBJECT_NAME_ERROR);
  if (size < 0) return fail(XKRC_BUFFER_LENGTH_ERROR);
  if (pads_.count(name)) return fail(XKRC_OBJECT_ALREADY_EXISTS);
  ByteWriter w;
  w.u32(uint32_t(OpType::padCreate)).text(name).i32(size);
  if (!journalCommit(w.bytes())) return fail(XKRC_RESOURCE_PROBLEM);
  pads_[name].size = size;
  return {};
}

Result QueueManager::padOpen(Connection& c, const std::string& name, int32_t& handle) {
  if (!pads_.count(name)) return fail(XKRC_UNKNOWN_OBJECT_NAME);
  handle = c.nextPad++;
  // The handle stands for the name, not the pad itself. If the pad is deleted while open, later
  // calls find no such name and fail instead of using a dangling pointer.
  c.pads[handle] = name;
  return {};
}

Result QueueManager::padQuery(Connection& c, int32_t handle, int32_t bufferLength,
                              std::vector<uint8_t>& out, int32_t& length) {
  auto h = c.pads.find(handle);
  if (h == c.pads.end()) return fail(XKRC_HOBJ_ERROR);
  auto it = pads_.find(h->second);
  if (it == pads_.end()) return fail(XKRC_UNKNOWN_OBJECT_NAME);
  if (bufferLength < XKSPH_LENGTH) return fail(XKRC_BUFFER_LENGTH_ERROR);
  const ScratchPad& pad = it->second;
  // Pending content is shown to whichever connection asks, with the id and prepared state of its
  // unit in the header, so a reader can tell it from committed content.
  const std::vector<uint8_t>& content = pad.pendingUnit ? pad.pending : pad.data;
  XKSPH header{};
  header.dataLength = int32_t(content.size());
  auto pending = units_.find(pad.pendingUnit);
  const UnitId& last = pending != units_.end() ? pending->second.id : pad.lastUnit;
  std::memcpy(header.unitOfWork, last.data(), last.size());
  header.prepared = pending != units_.end() && pending->second.prepared ? 1 : 0;
  out.assign(reinterpret_cast<const uint8_t*>(&header),
             reinterpret_cast<const uint8_t*>(&header) + sizeof header);
  out.insert(out.end(), content.begin(), content.end());
  // The length is taken before the cut. With 100 bytes of content and room for the header plus 40,
  // the caller gets 40 of them and a warning, while length and dataLength still tell the full
  // size.
  length = int32_t(out.size());
  if (out.size() > size_t(bufferLength)) {
    out.resize(size_t(bufferLength));
    return warn(XKRC_TRUNCATED_MSG_ACCEPTED);
  }
  return {};
}

Result QueueManager::padUpdate(Connection& c, int32_t handle, int32_t options,
                               const std::vector<uint8_t>& buffer) {
  auto h = c.pads.find(handle);
  if (h == c.pads.end()) return fail(XKRC_HOBJ_ERROR);
  auto it = pads_.find(h->second);
  if (it == pads_.end()) return fail(XKRC_UNKNOWN_OBJECT_NAME);
  if (options != XKSP_UPDATE_NOW && options != XKSP_UPDATE_IN_UOW) return fail(XKRC_OPTIONS_ERROR);
  // The buffer starts with room for the header, which is skipped and not checked; a buffer of
  // exactly that length stores empty content.
  if (buffer.size() < XKSPH_LENGTH) return fail(XKRC_BUFFER_LENGTH_ERROR);
  ScratchPad& pad = it->second;
  // One unit at a time may hold a pad's pending content. This also holds back immediate updates
  // from other connections.
  if (pad.pendingUnit && pad.pendingUnit != c.unit) return fail(XKRC_OBJECT_IN_USE);
  std::vector<uint8_t> data(buffer.begin() + XKSPH_LENGTH, buffer.end());
  if (options == XKSP_UPDATE_IN_UOW) {
    Unit& u = unitOf(c);
    // The work of a prepared unit is already in the journal, so nothing more can be added to it.
    if (u.prepared) return fail(XKRC_UOW_IN_PROGRESS);
    // The name is listed once per unit; a second update in the same unit just replaces the pending
    // content.
    if (pad.pendingUnit != u.serial) u.pads.push_back(h->second);
    pad.pendingUnit = u.serial;
    pad.pending = std::move(data);
    return {};
  }
  ByteWriter w;
  // An immediate update belongs to no unit, so the id of the last one is written back unchanged.
  w.u32(uint32_t(OpType::padWrite)).text(h->second).raw(pad.lastUnit.data(), pad.lastUnit.size());
  w.blob(data);
  if (!journalCommit(w.bytes())) return fail(XKRC_RESOURCE_PROBLEM);
  // The caller's own pending content is replaced too; otherwise a later commit would bring back
  // the older content. It must be copied before data is moved away below.
  if (pad.pendingUnit) pad.pending = data;
  pad.data = std::move(data);
  return {};
}

Result QueueManager::padClose(Connection& c, int32_t handle) {
  if (!c.pads.erase(handle)) return fail(XKRC_HOBJ_ERROR);
  return {};
}

Result QueueManager::padDelete(Connection& c, const std::string& name) {
  (void)c;
  auto it = pads_.find(name);
  if (it == pads_.end()) return fail(XKRC_UNKNOWN_OBJECT_NAME);
  // Pending content of any unit, the caller's own included, prevents the deletion; open handles do
  // not.
  if (it->second.pendingUnit) return fail(XKRC_OBJECT_IN_USE);
  ByteWriter w;
  w.u32(uint32_t(OpType::padDelete)).text(name);
  if (!journalCommit(w.bytes())) return fail(XKRC_RESOURCE_PROBLEM);
  pads_.erase(it);
  return {};
}

}  // namespace xkqm
