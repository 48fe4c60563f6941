// The edits of the trace control segment by strxktrc and endxktrc, each made whole under the
// trace lock, so that no process reads a half-written slot. The segment is attached here
// under the lock rather than taken as the start of the services left it.
#include <string.h>

#include "cs_control.h"
#include "trace.h"
#include "trace_commands.h"
#include "trace_control.h"
#include "trace_layouts.h"

namespace xk::cmd {

void (*whileTraceLockHeldForTest)() = nullptr;

namespace {

bool names(const xtrControlSlot& slot, const char* directory) {
  return strncmp(slot.subpoolName, directory, sizeof slot.subpoolName) == 0;
}

xecReturnCode zslUpdateCtlMem(xtrControlSegment& seg, const TraceArgs& args) {
  FunctionTrace trace(fn::zslUpdateCtlMem);
  if (args.early) seg.earlyMask = args.mask;
  if (!args.queueManager) return trace.exit(0);
  xtrControlSlot* free = nullptr;
  for (xtrControlSlot& slot : seg.slot) {
    if (names(slot, args.directory)) {
      slot.classMask = args.mask;
      slot.maxFileSize = args.maxFileSize;
      return trace.exit(0);
    }
    if (free == nullptr && slot.subpoolName[0] == '\0') free = &slot;
  }
  if (free == nullptr) return trace.exit(kNoFreeSlot);
  memset(free->subpoolName, 0, sizeof free->subpoolName);
  strncpy(free->subpoolName, args.directory, sizeof free->subpoolName - 1);
  free->classMask = args.mask;
  free->maxFileSize = args.maxFileSize;
  return trace.exit(0);
}

xecReturnCode zslSwOffInCtlMem(xtrControlSegment& seg, const TraceArgs& args) {
  FunctionTrace trace(fn::zslSwOffInCtlMem);
  if (args.early || args.all) seg.earlyMask = 0;
  if (args.queueManager) {
    for (xtrControlSlot& slot : seg.slot) {
      if (names(slot, args.directory)) memset(&slot, 0, sizeof slot);
    }
  }
  if (args.all) {
    for (xtrControlSlot& slot : seg.slot) {
      memset(slot.subpoolName, 0, sizeof slot.subpoolName);
      slot.classMask = 0;
    }
  }
  return trace.exit(0);
}

// Runs an edit under the trace lock, on the segment attached under that lock.
template <typename Edit>
xecReturnCode under_trace_lock(Edit edit) {
  xecReturnCode rc = xtrGetTraceLock();
  if (rc != 0) return rc;
  rc = xtrAccessCtlMem();
  if (rc == 0) {
    xtrReportCtlMem();
    if (whileTraceLockHeldForTest != nullptr) whileTraceLockHeldForTest();
    rc = edit(*static_cast<xtrControlSegment*>(CSCtrl->xihTraceSegment));
    xtrReportCtlMem();
  }
  xecReturnCode released = xtrReleaseTraceLock();
  return rc != 0 ? rc : released;
}

}  // namespace

xecReturnCode zslUpdateTrcCtl(const TraceArgs& args) {
  FunctionTrace trace(fn::zslUpdateTrcCtl);
  return trace.exit(
      under_trace_lock([&](xtrControlSegment& seg) { return zslUpdateCtlMem(seg, args); }));
}

xecReturnCode zslSwOffTrcCtl(const TraceArgs& args) {
  FunctionTrace trace(fn::zslSwOffTrcCtl);
  return trace.exit(
      under_trace_lock([&](xtrControlSegment& seg) { return zslSwOffInCtlMem(seg, args); }));
}

}  // namespace xk::cmd
