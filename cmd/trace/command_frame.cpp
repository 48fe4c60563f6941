// The program frame of the trace commands and the formatter.
#include "command_frame.h"

#include <string.h>

#include "process_hooks.h"
#include "rc_mapping.h"
#include "startup.h"
#include "subpool_handles.h"
#include "trace.h"

namespace xk::cmd {

namespace {

constexpr xecReturnCode kNoStorage = 0x20006037;
constexpr xecReturnCode kStartFailedNoStorage = 0x20800817, kStartFailed = 0x20800893;

}  // namespace

void showMessage(xecReturnCode message, const char* text1, const char* text2) {
  XMSA x = {};
  memcpy(x.eyecatcher, "XMSA", 4);
  x.comment1 = text1;
  // The structure holds just the pointers, so both texts must stay valid until the display call
  // returns.
  x.comment2 = text2;
  oooDisplayMessage(message, &x);
}

int runCommand(const CommandProgram& program, int argc, char** argv) {
  if (program.main != nullptr) xtr_FNC_entry(program.main->id(), 0);
  lpiQMUserInit();
  HSUBPOOL subpool;
  xecReturnCode rc = xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr,
                                   &subpool);
  bool started = rc == 0;
  // When the services did not start, the program is never run, and the start code is replaced by
  // one of two codes for the user.
  if (!started) rc = rc == kNoStorage ? kStartFailedNoStorage : kStartFailed;
  else if (argc == 2 && strcmp(argv[1], "?") == 0) showMessage(program.usageMessage);
  else rc = program.run(argc, argv);
  if (rc != 0 && rc != kBadOption) {
    showMessage(rc);
    // A syntax error gets two messages: its own, then the usage.
    if (rc == kSyntaxError) showMessage(program.usageMessage);
  }
  if (program.main != nullptr) xtr_FNC_retcode(program.main->exitId(), rc);
  // The subpool handle is usable only after a successful start, so a failed start must skip the
  // termination.
  if (started) xcsTerminate(subpool, xcsIC_DISCONNECT);
  // The trace exit above records the full return code; the 8-bit mapping works on a copy.
  uint32_t exitCode = rc;
  zutMapRCTo8bit(&exitCode);
  return int(exitCode);
}

}  // namespace xk::cmd
