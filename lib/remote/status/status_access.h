// Internal to the status room, channel control, which changes entries too, and the agents, which
// tell the cluster cache a cluster sender's state: the table mutex as a context takes it, the
// walk over the entries with its clean-up of orphans, and the writes that queries must never see
// half done.
#ifndef XK_REMOTE_STATUS_ACCESS_H
#define XK_REMOTE_STATUS_ACCESS_H

#include <cstring>

#include "channel_context.h"
#include "channel_def_layout.h"
#include "status_table.h"

namespace xk::status {

inline RSTH* headerOf(const RWRK* c) { return reinterpret_cast<RSTH*>(c->statusTable); }
inline RSTE* entryAt(RSTH* h, uint32_t offset) {
  return reinterpret_cast<RSTE*>(reinterpret_cast<uint8_t*>(h) + offset);
}
inline bool sameName(const char* a, const char* b) { return std::memcmp(a, b, 20) == 0; }

inline int32_t channelTypeOf(const uint8_t* definition) {
  int32_t type;
  std::memcpy(&type, definition + offsetof(wire::ChannelDefinition, ChannelType), sizeof type);
  return type;
}
inline int32_t channelTypeOf(const RSTE& e) { return channelTypeOf(e.definition); }

// A change of an entry that queries copy without the mutex: update counter A before it,
// counter B after it.
class EntryChange {
 public:
  explicit EntryChange(RSTE& e) : e_(e) {
    __atomic_add_fetch(&e_.updateCounterA, 1, __ATOMIC_SEQ_CST);
  }
  ~EntryChange() { __atomic_add_fetch(&e_.updateCounterB, 1, __ATOMIC_RELEASE); }
  EntryChange(const EntryChange&) = delete;
  EntryChange& operator=(const EntryChange&) = delete;

 private:
  RSTE& e_;
};

// The entry's agent flag of a channel that an operator command started: the agent that takes
// the entry keeps it, and the initiator's scan raises the stopped event when such a channel
// runs out of retries.
constexpr uint8_t kEntryStartedByCommand = 0x10;

// Whether the agent that owns the entry still lives: its process exists and is the one that
// took the entry (same start stamp), not a later process with a reused id.
bool ownerAlive(const RSTE& e);
// Records the calling thread of this process as the entry's owner.
void recordOwner(RSTE& e);
// Whether this thread of this process is the owner that recordOwner wrote.
bool ownedByThisThread(const RSTE& e);

// What a walk over the entries does with each in-use entry whose owner has died.
enum class Orphans { keep, cleanAll, cleanNamed };

// Walks the entries from the first to the end offset under the table mutex, cleaning up
// orphans as asked (those named `name` for cleanNamed), and calls visit(entry) for each; a
// visit that returns false ends the walk. An entry without its eye-catcher ends the walk with
// rrcE_STATUS_TABLE_CORRUPT, recorded and reported; `cut` also ends the table there.
template <class Visit>
xecReturnCode walkEntries(RWRK* c, Orphans orphans, const char* name, bool cut, Visit visit);

// The walk's pieces, out of line.
xecReturnCode corruptEntry(RWRK* c, RSTE& e, RSTH* h, uint32_t offset, bool cut);
void cleanOrphan(RWRK* c, RSTE& e);

// Tells the cluster cache a cluster sender's state, directly through the session's registered
// record when there is one.
void tellCache(RWRK* c, RSTE& e, uint32_t state);

template <class Visit>
xecReturnCode walkEntries(RWRK* c, Orphans orphans, const char* name, bool cut, Visit visit) {
  RSTH* h = headerOf(c);
  for (uint32_t offset = h->firstEntry; offset + rriSTATUS_ENTRY_LENGTH <= h->endOffset &&
                                        offset + rriSTATUS_ENTRY_LENGTH <= h->tableSize;
       offset += rriSTATUS_ENTRY_LENGTH) {
    RSTE& e = *entryAt(h, offset);
    if (std::memcmp(e.eyeCatcher, RSTE_EYECATCHER, 4) != 0) return corruptEntry(c, e, h, offset, cut);
    bool named = orphans == Orphans::cleanAll ||
                 (orphans == Orphans::cleanNamed && sameName(e.channelName, name));
    if (named && e.inUse != 0 && e.owned != 0 && !ownerAlive(e)) cleanOrphan(c, e);
    if (!visit(e)) break;
  }
  return 0;
}

// Frees the initiator slots that this process claimed.
void freeOwnInitiatorSlots(RSTH* h);

// The wait unit of the waits for other agents, one second unless a test shortened it.
unsigned waitUnitMs();

}  // namespace xk::status

#endif
