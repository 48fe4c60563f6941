// Per-thread destructor registrations. The block's destructor mutex guards the list and is let
// go around every routine, so that a routine may register or unregister others.
#include "thread_destructors.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "return_codes.h"
#include "unexpected_rc_report.h"
#include "thread_block.h"
#include "trace.h"

using namespace xk;

extern "C" {

// The record goes on the calling thread's own list. A caller's record must stay in place until it
// is unregistered or run, because the list links through it. A thread without a block gets one
// here, or xecC_E_NOT_INIT when none can be made.
xecReturnCode xcsRegisterDestructor(xcsDestructorFn routine, uint16_t rmid, void* argument,
                                    xihDestructor* record) {
  FunctionTrace trace(xk::fn::xcsRegisterDestructor);
  xtr_parms("routine(%p) rmId(%d) arg(%p) callerAllocatedP(%p)",
            reinterpret_cast<void*>(routine), rmid, argument, static_cast<void*>(record));
  XIHT* block = xihQueryThreadEntry();
  if (block == nullptr) return trace.exit(xecC_E_NOT_INIT);
  xihDestructor* d = record;
  if (d == nullptr) {
    d = static_cast<xihDestructor*>(std::malloc(sizeof *d));
    if (d == nullptr) {
      reportSystemCall(xk::fn::xcsRegisterDestructor, 1, "malloc", ENOMEM);
      return trace.exit(xecS_E_NONE);
    }
  }
  d->routine = routine;
  d->rmid = rmid;
  d->argument = argument;
  // Remembers whose storage this is: only a record allocated above is freed after its removal.
  d->allocatedHere = record == nullptr;
  int rc = pthread_mutex_lock(&block->xihDestructorMutex);
  if (rc != 0) {
    reportSystemCall(xk::fn::xcsRegisterDestructor, 2, "pthread_mutex_lock", rc);
    if (d->allocatedHere) std::free(d);
    return trace.exit(xecReturnCode(rc));
  }
  d->next = block->xihDestructors;
  block->xihDestructors = d;
  pthread_mutex_unlock(&block->xihDestructorMutex);
  return trace.exit(0);
}

// Searches the calling thread's list only, so a registration made by another thread is not found.
// Finding no match is no error: the result is still 0.
xecReturnCode xcsUnregisterDestructor(xcsDestructorFn routine, uint16_t rmid, void* argument,
                                      uint32_t runFlag) {
  FunctionTrace trace(xk::fn::xcsUnregisterDestructor);
  xtr_parms("routine(%p) rmID(%d) arg(%p) runItFlag(%u)", reinterpret_cast<void*>(routine),
            rmid, argument, runFlag);
  XIHT* block = xihQueryThreadEntry();
  if (block == nullptr) return trace.exit(xecC_E_NOT_INIT);
  int rc = pthread_mutex_lock(&block->xihDestructorMutex);
  if (rc != 0) {
    reportSystemCall(xk::fn::xcsUnregisterDestructor, 1, "pthread_mutex_lock", rc);
    return trace.exit(xecReturnCode(rc));
  }
  bool found = true;
  while (found) {  // from the front again after each removal: a routine may change the list
    found = false;
    // link is the pointer that leads to the record, so the head and later records are unlinked the
    // same way. With A, B, C listed and A and C matching, the first pass leaves B, C, the second
    // leaves B, and the third finds nothing and ends the loop.
    for (xihDestructor** link = &block->xihDestructors; *link != nullptr;
         link = &(*link)->next) {
      xihDestructor* d = *link;
      if (d->argument != argument || d->rmid != rmid) continue;
      if (routine != nullptr && d->routine != routine) continue;
      xtr_parms("Found p(%p)", static_cast<void*>(d));
      *link = d->next;
      found = true;
      // The record is already off the list, so a routine that unregisters the same argument cannot
      // run it twice.
      if (runFlag == 1) {
        pthread_mutex_unlock(&block->xihDestructorMutex);
        xtr_parms("Running destructor p->routine(%p) p->rmID(%d) p->arg(%p)",
                  reinterpret_cast<void*>(d->routine), d->rmid, d->argument);
        d->routine(d->rmid, d->argument);
        pthread_mutex_lock(&block->xihDestructorMutex);
      }
      // Read after the routine has run, so a routine must not free the record its caller supplied.
      if (d->allocatedHere) {
        xtr_parms("Freeing p(%p)", static_cast<void*>(d));
        std::free(d);
      }
      break;
    }
  }
  pthread_mutex_unlock(&block->xihDestructorMutex);
  return trace.exit(0);
}

// Must run before the block takes registrations. With traceFlag 0 a failure is not reported, only
// returned as xecSTOP.
xecReturnCode xppInitialiseDestructorRegistrations(XIHT* block, uint32_t traceFlag) {
  FunctionTrace trace(xk::fn::xppInitialiseDestructorRegistrations);
  if (traceFlag) xtr_parms("tP(%p)", static_cast<void*>(block));
  block->xihDestructors = nullptr;
  int rc = pthread_mutex_init(&block->xihDestructorMutex, nullptr);
  if (rc != 0 && traceFlag) {
    reportSystemCall(xk::fn::xppInitialiseDestructorRegistrations, 1, "pthread_mutex_init", rc);
    return trace.exit(xecSTOP);
  }
  return trace.exit(rc == 0 ? 0 : xecSTOP);
}

xecReturnCode xppRunDestructors(XIHT* block) {
  FunctionTrace trace(xk::fn::xppRunDestructors);
  int rc = pthread_mutex_lock(&block->xihDestructorMutex);
  if (rc != 0) {
    reportSystemCall(xk::fn::xppRunDestructors, 1, "pthread_mutex_lock", rc);
    return trace.exit(xecSTOP);
  }
  // The head is read afresh each turn, so what a routine registers on this block while running is
  // run in the same call.
  while (xihDestructor* d = block->xihDestructors) {
    block->xihDestructors = d->next;
    pthread_mutex_unlock(&block->xihDestructorMutex);
    d->routine(d->rmid, d->argument);
    pthread_mutex_lock(&block->xihDestructorMutex);
    if (d->allocatedHere) std::free(d);
  }
  pthread_mutex_unlock(&block->xihDestructorMutex);
  return trace.exit(0);
}

// Does nothing for a block whose eye-catcher no longer starts with 'X'. Afterwards the mutex is
// gone, so the block needs xppInitialiseDestructorRegistrations before it can take registrations
// again.
xecReturnCode xppCleanupDestructorRegistrations(XIHT* block) {
  FunctionTrace trace(xk::fn::xppCleanupDestructorRegistrations);
  if (block == nullptr || block->xihEyeCatcher[0] != 'X') return trace.exit(0);
  xppRunDestructors(block);
  int rc = pthread_mutex_destroy(&block->xihDestructorMutex);
  if (rc != 0)
    reportSystemCall(xk::fn::xppCleanupDestructorRegistrations, 1, "pthread_mutex_destroy", rc);
  return trace.exit(0);
}

}  // extern "C"
