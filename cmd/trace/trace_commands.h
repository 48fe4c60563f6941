// strxktrc and endxktrc: their command lines and their edits of the trace control segment.
#ifndef XK_CMD_TRACE_TRACE_COMMANDS_H
#define XK_CMD_TRACE_TRACE_COMMANDS_H

#include <stdint.h>

#include "cs_types.h"

namespace xk::cmd {

constexpr xecReturnCode kSizeOutOfRange = 0x20005635;
constexpr xecReturnCode kNameTooLong = 0x00007048;
constexpr xecReturnCode kQmNotKnown = 0x2080080A;
constexpr xecReturnCode kQmNotInstalled = 0x2080080B;
constexpr xecReturnCode kNoFreeSlot = 0x20008304;
constexpr uint32_t kAllTypes = 0x34FFFF;

struct TraceArgs {
  bool early = false;
  bool all = false;           // endxktrc -a
  bool queueManager = false;  // -m given
  char name[49] = {};
  char directory[49] = {};    // the queue manager's directory: the name its slot carries
  uint32_t mask = 0;
  uint32_t maxFileSize = 0;   // bytes, 0 for none
};

// The mask of a trace type name (case-sensitive), 0 for an unknown name.
uint32_t traceTypeMask(const char* name);

xecReturnCode zslGetTrcArgs(int argc, char** argv, TraceArgs& args);
xecReturnCode zslGetTrcOffArgs(int argc, char** argv, TraceArgs& args);

// The edits, each under the trace lock with the segment attached here.
xecReturnCode zslUpdateTrcCtl(const TraceArgs& args);
xecReturnCode zslSwOffTrcCtl(const TraceArgs& args);

// Called while an edit holds the trace lock; a test sets it to stop there.
extern void (*whileTraceLockHeldForTest)();

}  // namespace xk::cmd

#endif
