// runxkchi -q QUEUE [-m QMGR]: the channel initiator. It starts as a threaded channel process
// (job control included), restores the saved states of stopped and retrying channels, claims
// its initiator slot and then gets from its initiation queue, waiting until its next scan of
// the status table is due: trigger messages start channels, start commands are carried out,
// completion messages are logged and bring the scan forward, anything else is removed with a
// line in the error log. It ends when its queue manager stops or job control ends it.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "caller.h"
#include "channel_command.h"
#include "channel_context.h"
#include "initiator.h"
#include "job_control.h"
#include "return_codes.h"
#include "status_table.h"
#include "subpool_handles.h"
#include "xkm.h"

namespace {

constexpr int32_t kBufferLength = 8192;
constexpr int32_t kGetOptions =
    XKGMO_WAIT | XKGMO_NO_SYNCPOINT | XKGMO_FAIL_IF_QUIESCING | XKGMO_ACCEPT_TRUNCATED_MSG;

int usage() {
  const char text[] = "usage: runxkchi -q QUEUE [-m QMGR]\n";
  if (write(2, text, sizeof text - 1) < 0) return 1;
  return 1;
}

// The name without trailing blanks (the initiator's starter pads them), blank padded to width.
bool padded(const std::string& text, char* out, size_t width) {
  size_t end = text.find_last_not_of(' ');
  size_t length = end == std::string::npos ? 0 : end + 1;
  if (length > width) return false;
  std::memset(out, ' ', width);
  std::memcpy(out, text.data(), length);
  return true;
}

void logRecorded(RWRK& c) {
  if (c.errorBlock.reason != 0) rrxReportError(c.subpool, &c.errorBlock, rrxDEST_ERROR_LOG);
  c.errorBlock.reason = 0;
}

void logUnknownMessage(RWRK& c, const XKMD& md) {
  rrxError(&c.errorBlock, rrcE_BAD_PARAMETER, md.messageType, 0, 8, md.format, 0, nullptr, 0,
           nullptr);
  logRecorded(c);
}

void dispatch(RWRK& c, const XKMD& md, const uint8_t* data, uint32_t length) {
  if (std::memcmp(md.format, XKFMT_TRIGGER, 8) == 0)
    riiTriggerMessage(&c, nullptr, data, length);
  else if (std::memcmp(md.format, "XKADMIN ", 8) == 0)
    rriReadChannelCommand(nullptr, data, length, &c);
  else if (std::memcmp(md.format, "XKCHCOM ", 8) == 0)
    riiCompletionMessage(nullptr, &md, data, length);
  else
    logUnknownMessage(c, md);
  logRecorded(c);
}

void scan(RWRK& c, RSTI* slot) {
  int32_t sleepMs = 0;
  riiCheckChannels(&c, slot, &sleepMs, 0);
  logRecorded(c);
}

// Milliseconds until the slot's next scan, 0 when it is due.
int32_t untilNextScan(const RSTI* slot) {
  const time_t now = std::time(nullptr);
  return time_t(slot->nextScan) > now ? int32_t(slot->nextScan - now) * 1000 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string queue, qmgr;
  for (int opt; (opt = getopt(argc, argv, "q:m:")) != -1;) {
    if (opt == 'q')
      queue = optarg;
    else if (opt == 'm')
      qmgr = optarg;
    else
      return usage();
  }
  char queueName[48], qmgrName[48];
  if (queue.empty() || optind != argc || !padded(queue, queueName, sizeof queueName) ||
      !padded(qmgr, qmgrName, sizeof qmgrName))
    return usage();

  RERR errors = {};
  std::memcpy(errors.eyeCatcher, RERR_EYECATCHER, 4);
  xecReturnCode rc = cccJobStart(0, 1, &errors, 0, nullptr);
  if ((rc >> 24) >= 0x20) {
    rrxReportError(xcsIC_SYSTEM_SUBPOOL, &errors, rrxDEST_ERROR_LOG);
    cccJobEnd(0, rc);
    return 1;
  }
  RWRK c;
  rriBuildAgentContext(&c, qmgrName, rriAGENT_THREADED);
  int32_t cc = 0, reason = 0;
  XKCONN(c.qmgrName, &c.connectionHandle, &cc, &reason);
  RSTI* slot = nullptr;
  int32_t hobj = -1;
  if (cc == XKCC_FAILED) {
    rrxError(&c.errorBlock, rrcE_XKCONN_FAILED, reason, 0, 48, c.qmgrName, 0, nullptr, 0, nullptr);
    rc = rrcE_XKCONN_FAILED;
  } else {
    // A failed restore leaves channels without their saved states; the initiator still runs.
    rrxRestoreChannelStatus(&c);
    logRecorded(c);
    rc = rriAccessInitEntry(queueName, 1, &slot, &c);
  }
  if (rc == 0) {
    XKOD od = XKOD_DEFAULT;
    std::memcpy(od.ObjectName, queueName, sizeof od.ObjectName);
    XKOPEN(c.connectionHandle, &od, XKOO_INPUT_SHARED | XKOO_FAIL_IF_QUIESCING, &hobj, &cc,
           &reason);
    if (cc == XKCC_FAILED) {
      rrxError(&c.errorBlock, rrcE_XKOPEN_FAILED, reason, 0, 48, queueName, 0, nullptr, 0, nullptr);
      rc = rrcE_XKOPEN_FAILED;
    }
  }
  std::vector<uint8_t> buffer(kBufferLength);
  if (rc == 0) scan(c, slot);
  while (rc == 0) {
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = kGetOptions;
    gmo.waitInterval = untilNextScan(slot);
    int32_t length = 0;
    XKGET(c.connectionHandle, hobj, &md, &gmo, kBufferLength, buffer.data(), &length, &cc, &reason);
    if (reason == XKRC_NO_MSG_AVAILABLE) {
      scan(c, slot);
    } else if (reason == XKRC_Q_MGR_QUIESCING || reason == XKRC_Q_MGR_STOPPING ||
               reason == XKRC_CONNECTION_BROKEN) {
      break;
    } else if (cc == XKCC_FAILED) {
      rrxError(&c.errorBlock, rrcE_XKGET_FAILED, reason, 0, 48, queueName, 0, nullptr, 0, nullptr);
      rc = rrcE_XKGET_FAILED;
    } else {
      const int32_t got = length < kBufferLength ? length : kBufferLength;
      dispatch(c, md, buffer.data(), uint32_t(got));
      // An ended channel sends its completion message here when this initiator's next scan
      // comes too late for its retry.
      if (std::memcmp(md.format, "XKCHCOM ", 8) == 0) scan(c, slot);
    }
  }
  logRecorded(c);
  if (hobj != -1) XKCLOSE(c.connectionHandle, &hobj, XKCO_NONE, &cc, &reason);
  if (c.connectionHandle != -1) XKDISC(&c.connectionHandle, &cc, &reason);
  cccJobEnd(0, rc);
  return rc == 0 ? 0 : 1;
}
