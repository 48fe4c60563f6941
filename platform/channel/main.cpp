// runxkchl -c NAME [-f] [-m QMGR]: the channel program. It starts as a channel process (job
// control included) and runs the calling side agent of the channel; -f marks a channel started
// from the start list. Exit 0 after a normal end, else 1.
#include <unistd.h>

#include <cstring>
#include <string>

#include "caller.h"
#include "channel_context.h"
#include "job_control.h"
#include "subpool_handles.h"

namespace {

int usage() {
  const char text[] = "usage: runxkchl -c CHANNEL [-f] [-m QMGR]\n";
  if (write(2, text, sizeof text - 1) < 0) return 1;
  return 1;
}

void blankPadded(char* out, const std::string& text, size_t width) {
  std::memset(out, ' ', width);
  std::memcpy(out, text.data(), std::min(text.size(), width));
}

}  // namespace

int main(int argc, char** argv) {
  std::string channel, qmgr;
  bool startList = false;
  for (int opt; (opt = getopt(argc, argv, "c:fm:")) != -1;) {
    if (opt == 'c') channel = optarg;
    else if (opt == 'm') qmgr = optarg;
    else if (opt == 'f') startList = true;
    else return usage();
  }
  if (channel.empty() || channel.size() > 20 || qmgr.size() > 48 || optind != argc) return usage();

  RERR errors = {};
  std::memcpy(errors.eyeCatcher, RERR_EYECATCHER, 4);
  xecReturnCode rc = cccJobStart(0, 1, &errors, 0, nullptr);
  if ((rc >> 24) >= 0x20) {
    rrxReportError(xcsIC_SYSTEM_SUBPOOL, &errors, rrxDEST_ERROR_LOG);
    cccJobEnd(0, rc);
    return 1;
  }
  char qmgrName[48], channelName[20];
  blankPadded(qmgrName, qmgr, sizeof qmgrName);
  blankPadded(channelName, channel, sizeof channelName);
  RWRK context;
  rriBuildAgentContext(&context, qmgrName, startList ? uint16_t(rriAGENT_START_LIST) : uint16_t(0));
  rc = rriCallerEntry(channelName, &context);
  cccJobEnd(0, rc);
  return rc == 0 ? 0 : 1;
}
