// Look-up, query and iteration of status entries through "RHST" handles.
#include <unistd.h>

#include <cstring>

#include "pvdr.h"
#include "return_codes.h"
#include "status_access.h"
#include "storage.h"
#include "trace.h"

namespace {

using namespace xk::status;

// Fifteen copies with a pause after all but the last bound copyStatus at fourteen pauses of 100
// ms, about 1.4 seconds.
constexpr int kCopyAttempts = 15;
constexpr useconds_t kCopyPauseUs = 100000;

// The function id is that of the entry point that was handed the handle, so the xcsPVDR report
// names it rather than this helper.
xecReturnCode badHandle(xk::XkFunction function, RWRK* c) {
  rrxError(&c->errorBlock, rrcE_BAD_PARAMETER, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, nullptr, nullptr, nullptr};
  xcsPVDR(function, 0, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
  return rrcE_BAD_PARAMETER;
}

bool validHandle(const RHST* h) {
  return h != nullptr && std::memcmp(h->eyeCatcher, RHST_EYECATCHER, 4) == 0;
}

// Both callers hold the table mutex, so the generation, name and entry address stored here belong
// together. *handle is set only on success, and the storage lives until rrxReleaseStatusEntry
// frees it.
xecReturnCode newHandle(xk::XkFunction function, RSTE& e, RHST** handle, RWRK* c) {
  void* storage = nullptr;
  xecReturnCode rc = xcsGetMem(function, sizeof(RHST), 0, &storage);
  if (rc != 0) {
    rrxError(&c->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  RHST* h = static_cast<RHST*>(storage);
  std::memcpy(h->eyeCatcher, RHST_EYECATCHER, 4);
  h->version = rriSTATUS_TABLE_VERSION;
  // Later compared with the entry's own: a handle made at 123 no longer matches once cleanOrphan
  // has raised the entry to 124.
  h->generation = e.generation;
  std::memcpy(h->channelName, e.channelName, sizeof h->channelName);
  h->entry = &e;
  *handle = h;
  return 0;
}

// The in-use entry of the channel, after cleaning up that channel's orphans; null when none.
xecReturnCode findInUse(RWRK* c, const char* name, RSTE*& found) {
  found = nullptr;
  // The visitor returns true to go on and false to stop at the match. Finding nothing is no error
  // here: found stays null and the callers turn that into rrcE_NOT_FOUND.
  return walkEntries(c, Orphans::cleanNamed, name, false, [&](RSTE& e) {
    if (e.inUse == 0 || !sameName(e.channelName, name)) return true;
    found = &e;
    return false;
  });
}

// Copies the status data while no writer is in the middle of a change: counter B read before
// the copy must equal counter A read after it. The last copy stands after the attempts run out.
void copyStatus(const RSTE& e, uint8_t* out) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(&e) + rriSTATUS_DATA_OFFSET;
  for (int attempt = 1;; ++attempt) {
    // Acquire keeps the copy from being read ahead of this counter. Reading 7 here and 8 below,
    // for example, means a change overlapped the copy, so it is made again after a pause.
    uint16_t before = __atomic_load_n(&e.updateCounterB, __ATOMIC_ACQUIRE);
    std::memcpy(out, from, rriSTATUS_DATA_LENGTH);
    // Keeps the load of counter A from moving ahead of the copy's reads; without it a change made
    // during the copy could go unnoticed.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    uint16_t after = __atomic_load_n(&e.updateCounterA, __ATOMIC_RELAXED);
    if (before == after || attempt == kCopyAttempts) return;
    usleep(kCopyPauseUs);
  }
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rrxAccessStatusEntry(const char* channelName, RHST** handle, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxAccessStatusEntry);
  *handle = nullptr;
  // With 0 a look-up never creates the table; a missing table gives rrcE_NOT_FOUND, just as a
  // missing channel does. This must come before the lock, which uses the mutex that attaching puts
  // in the context.
  if (xecReturnCode rc = rrxAccessStatusTable(0, c)) return trace.exit(rc);
  TableLock lock(c);
  if (lock.result() != 0) return trace.exit(lock.result());
  RSTE* e = nullptr;
  if (xecReturnCode rc = findInUse(c, channelName, e)) return trace.exit(rc);
  if (e == nullptr) return trace.exit(rrcE_NOT_FOUND);
  return trace.exit(newHandle(xk::fn::rrxAccessStatusEntry, *e, handle, c));
}

xecReturnCode rrxQueryStatusEntry(RHST* h, uint8_t* statusData, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxQueryStatusEntry);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxQueryStatusEntry, c));
  xecReturnCode result = 0;
  // While the generations agree, the query goes on without taking the table mutex.
  if (__atomic_load_n(&h->entry->generation, __ATOMIC_ACQUIRE) != h->generation) {
    // The entry went to another channel since the handle was made: find this one again.
    TableLock lock(c);
    if (lock.result() != 0) return trace.exit(lock.result());
    RSTE* e = nullptr;
    if (xecReturnCode rc = findInUse(c, h->channelName, e)) return trace.exit(rc);
    if (e == nullptr) return trace.exit(rrcE_NOT_FOUND);
    // The handle is re-pointed in place, so the next query matches again. The caller gets
    // rrcW_CHANNEL_CHANGED together with valid handle contents and the copied data.
    h->entry = e;
    h->generation = e->generation;
    result = rrcW_CHANNEL_CHANGED;
  }
  // The lock's scope has ended by now, so pauses between copy attempts do not keep other users of
  // the table waiting.
  copyStatus(*h->entry, statusData);
  return trace.exit(result);
}

// A null *handle starts the iteration. On success *handle is replaced without freeing the previous
// handle, so a caller must keep its own pointer to release that one; on failure or at the end
// *handle is left as it was.
xecReturnCode rrxGetNextStatusEntry(RHST** handle, uint8_t* statusData, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxGetNextStatusEntry);
  const RHST* previous = *handle;
  if (previous != nullptr && !validHandle(previous))
    return trace.exit(badHandle(xk::fn::rrxGetNextStatusEntry, c));
  if (xecReturnCode rc = rrxAccessStatusTable(0, c)) return trace.exit(rc);
  TableLock lock(c);
  if (lock.result() != 0) return trace.exit(lock.result());
  // The previous entry's address is the cursor, whatever channel holds that entry now. An entry at
  // a lower address that comes into use between calls is not returned in this pass.
  const uint8_t* after = previous != nullptr ? reinterpret_cast<const uint8_t*>(previous->entry) : nullptr;
  RSTE* next = nullptr;
  xecReturnCode rc = walkEntries(c, Orphans::cleanAll, nullptr, true, [&](RSTE& e) {
    if (e.inUse == 0 || (after != nullptr && reinterpret_cast<const uint8_t*>(&e) <= after)) return true;
    next = &e;
    return false;
  });
  if (rc != 0) return trace.exit(rc);
  if (next == nullptr) return trace.exit(rrcE_NOT_FOUND);
  RHST* made = nullptr;
  if ((rc = newHandle(xk::fn::rrxGetNextStatusEntry, *next, &made, c)) != 0) return trace.exit(rc);
  *handle = made;
  copyStatus(*next, statusData);
  return trace.exit(0);
}

xecReturnCode rrxReleaseStatusEntry(RHST* h, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxReleaseStatusEntry);
  if (h == nullptr) return trace.exit(0);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxReleaseStatusEntry, c));
  // Must precede the free, while the storage still belongs to the handle.
  h->eyeCatcher[0] = '?';
  return trace.exit(xcsFreeMem(xk::component::kRemoteQueueProcessor, h));
}

XCS_END_C
