// The trace control segment "XTTS" and the trace lock, both keyed from the data root's
// errors directory, and the choice of the control slot that applies to this process.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>

#include "cs_control.h"
#include "ftok.h"
#include "pvdr.h"
#include "system_call_report.h"
#include "return_codes.h"
#include "subpool_memory.h"
#include "trace_control.h"
#include "thread_block.h"
#include "trace_layouts.h"
#include "xk_config.h"

namespace {

// Brings the machine-wide trace settings into this process. xtrEstablishTraceStatus attaches the
// control segment under the trace lock when it is not yet attached, then xtrSetUpTrace picks the
// slot of a connected subpool, opens or closes the trace file and publishes mask, size limit and
// slot in the control block. The trace-on flag of the calling thread is set last, because it
// depends on whether the file is open.
constexpr const char* kKeyFile = XK_DATA_ROOT "/errors";
constexpr int kIpcMode = 0660;
constexpr long kLockWaitSeconds = 30;  // a live holder changes a few words; longer is a fault

xecReturnCode report_stop(xk::XkFunction function, uint32_t probe, const char* call, int error) {
  xk::reportSystemCallFailure(function, probe, call, error, 0);
  return xecSTOP;
}

// The key file is the errors directory, which the error log also creates on first use.
key_t control_key(char id) {
  mkdir(kKeyFile, 0770);
  return xcsFtok(kKeyFile, id);
}

bool connected_to(const char* name) {
  if (xihIsSubpoolConn(name) == 0) return true;
  // The 8 extra bytes hold "/@ipcc" (6) and the terminator, even for a name that fills its field.
  char ipcc[sizeof(xtrControlSlot::subpoolName) + 8];
  snprintf(ipcc, sizeof ipcc, "%s/@ipcc", name);
  return xihIsSubpoolConn(ipcc) == 0;
}

timespec remaining_until(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  // Borrows a second: 10.2 s less 8.7 s is first 2 s and -500000000 ns, then 1 s and 500000000 ns.
  // A deadline 0.5 s past gives -1 s, the negative tv_sec that xtrGetTraceLock tests for.
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000L;
  }
  return left;
}

}  // namespace

void xk::set_thread_trace_flag(XIHT* t) {
  const CSCtrlBlock* c = CSCtrl;
  if (t != nullptr && c != nullptr)
    t->xihTraceOn = (xk::traceFileOpen() || c->xihServiceTracePresent) ? 1 : 0;
}

extern "C" {

xecReturnCode xtrGetTraceLock(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr) return xecSTOP;
  if (c->xihTraceLockId < 0) {
    key_t key = control_key('S');
    if (key == -1) return report_stop(xk::fn::xtrGetTraceLock, 1, "xcsFtok", errno);
    int id = semget(key, 1, IPC_CREAT | kIpcMode);
    if (id < 0) return report_stop(xk::fn::xtrGetTraceLock, 2, "semget", errno);
    c->xihTraceLockId = id;
  }
  // Both operations happen as one: wait until the value is 0, then make it 1. The lock is not
  // recursive, so a second take by the same process waits too.
  sembuf take[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kLockWaitSeconds;
  for (;;) {
    timespec left = remaining_until(deadline);
    if (left.tv_sec < 0) return report_stop(xk::fn::xtrGetTraceLock, 3, "semtimedop", EAGAIN);
    if (semtimedop(c->xihTraceLockId, take, 2, &left) == 0) return 0;
    if (errno != EINTR) return report_stop(xk::fn::xtrGetTraceLock, 3, "semtimedop", errno);
  }
}

xecReturnCode xtrReleaseTraceLock(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr || c->xihTraceLockId < 0) return xecSTOP;
  // SEM_UNDO here cancels the adjustment recorded by the take; without it the kernel would lower
  // the value again at process exit. The caller must hold the lock, since semop waits while the
  // value is 0.
  sembuf release = {0, -1, SEM_UNDO};
  int rc;
  do rc = semop(c->xihTraceLockId, &release, 1);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return report_stop(xk::fn::xtrReleaseTraceLock, 10, "semop", errno);
  return 0;
}

// Call with the trace lock held, as xtrAccessTraceControl does, so that two processes do not both
// find a new segment unstamped and one wipe what the other has written.
xecReturnCode xtrAccessCtlMem(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr) return xecSTOP;
  if (c->xihTraceSegmentId >= 0) return 0;
  key_t key = control_key('M');
  if (key == -1) return report_stop(xk::fn::xtrAccessCtlMem, 20, "xcsFtok", errno);
  int id = shmget(key, sizeof(xtrControlSegment), IPC_CREAT | kIpcMode);
  if (id < 0) return report_stop(xk::fn::xtrAccessCtlMem, 21, "shmget", errno);
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1))
    return report_stop(xk::fn::xtrAccessCtlMem, 22, "shmat", errno);
  auto* seg = static_cast<xtrControlSegment*>(address);
  if (memcmp(seg->eyeCatcher, xtrCONTROL_EYECATCHER, 4) != 0) {
    memset(seg, 0, sizeof *seg);
    memcpy(seg->eyeCatcher, xtrCONTROL_EYECATCHER, 4);
  }
  // Stored after the attach has succeeded, so a failed attempt is made again at the next call.
  c->xihTraceSegmentId = id;
  c->xihTraceSegment = address;
  return 0;
}

xecReturnCode xtrReleaseCtlMem(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr || c->xihTraceSegment == nullptr) return 0;
  xecReturnCode rc = 0;
  if (shmdt(c->xihTraceSegment) != 0)
    rc = report_stop(xk::fn::xtrReleaseCtlMem, 30, "shmdt", errno);
  // Cleared even when shmdt fails, so the next xtrAccessCtlMem attaches afresh.
  c->xihTraceSegment = nullptr;
  c->xihTraceSegmentId = -1;
  return rc;
}

xecReturnCode xtrReportCtlMem(void) { return 0; }

xecReturnCode xtrAccessTraceControl(void) {
  xecReturnCode rc = xtrGetTraceLock();
  if (rc != 0) return rc;
  rc = xtrAccessCtlMem();
  xtrReportCtlMem();
  xecReturnCode released = xtrReleaseTraceLock();
  // The lock is released whether or not the attach worked; the attach's error takes precedence.
  return rc != 0 ? rc : released;
}

xecReturnCode xtrSetUpTrace(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr || c->xihTraceSegment == nullptr) return 0;
  const auto* seg = static_cast<const xtrControlSegment*>(c->xihTraceSegment);
  // Read without the lock: a half-written slot is picked up right at the next set-up.
  uint32_t mask = seg->earlyMask, maxSize = 0, slotNumber = 0;
  for (uint32_t i = 0; i < xtrCONTROL_SLOTS; ++i) {
    // One byte longer than the field, because a full-length name has no terminator there.
    char name[sizeof seg->slot[i].subpoolName + 1];
    memcpy(name, seg->slot[i].subpoolName, sizeof seg->slot[i].subpoolName);
    name[sizeof name - 1] = '\0';
    if (name[0] == '\0' || !connected_to(name)) continue;
    // The first connected slot wins and adds to the early mask: 0x8000 and 0x4 give 0x8004. With
    // no match the early mask stands alone and the size limit stays 0, which wrap_due takes as no
    // wrapping.
    mask |= seg->slot[i].classMask;
    maxSize = seg->slot[i].maxFileSize;
    slotNumber = i;
    break;
  }
  // The file is opened before the new mask is stored, so records it admits find a descriptor. A
  // change from one non-zero mask to another leaves an open file alone.
  if (mask != c->xihTraceClassMask) {
    if (mask == 0 && xk::traceFileOpen()) xtrCloseTraceFile();
    if (mask != 0 && !xk::traceFileOpen()) xtrOpenTraceFile();
  }
  __atomic_store_n(&c->xihTraceClassMask, mask, __ATOMIC_RELAXED);
  __atomic_store_n(&c->xihTraceMaxSize, maxSize, __ATOMIC_RELAXED);
  __atomic_store_n(&c->xihTraceSlot, slotNumber, __ATOMIC_RELAXED);
  return 0;
}

xecReturnCode xtrEstablishTraceStatus(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr || xk::trace_open_has_failed() || xfdReportInProgress()) return 0;
  // A failed attach leaves the segment null: set-up is skipped, the thread's flag is still
  // refreshed, and the next call tries again.
  if (c->xihTraceSegment == nullptr) xtrAccessTraceControl();
  if (c->xihTraceSegment != nullptr) xtrSetUpTrace();
  xk::set_thread_trace_flag(xihPeekThreadEntry());
  return 0;
}

xecReturnCode xtrForceEstablishTraceStatus(void) { return xtrEstablishTraceStatus(); }

}  // extern "C"
