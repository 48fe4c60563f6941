// The messages the channel initiator gets besides start commands: trigger messages for
// transmission queues, and the completion messages that ended agents leave.
#include <cstdio>
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_def.h"
#include "completion_message.h"
#include "control_scope.h"
#include "error_block.h"
#include "function_ids.h"
#include "initiator.h"
#include "initiator_agents.h"
#include "process_exec.h"
#include "program_path.h"
#include "return_codes.h"
#include "status_access.h"
#include "status_table.h"
#include "storage.h"
#include "subpool_handles.h"
#include "trace.h"
#include "xkc.h"
#include "xki.h"
#include "xko.h"

namespace xk::control {
namespace {

using wire::ChannelDefinition;

constexpr uint32_t kErrorLogFlags = 0xF0000002u;
constexpr uint32_t kOperatorFlags = 0xF0000010u;

bool verbose(const RWRK* c) { return (c->agentFlags & rriAGENT_VERBOSE) != 0; }
bool blankText(const char* text) { return text[0] == ' ' || text[0] == '\0'; }

// The length received goes into the error as its number, the one detail known of a message that
// could not be read.
xecReturnCode refuseMessage(RWRK* c, uint32_t length) {
  rrxError(&c->errorBlock, rrcE_BAD_PARAMETER, int32_t(length), 0, 0, nullptr, 0, nullptr, 0,
           nullptr);
  return rrcE_BAD_PARAMETER;
}

// The entry of the trigger's channel, as an initiator makes it; null when none can be had.
RSTE* initiatorEntry(RWRK* c, const uint8_t* definition, xecReturnCode& rc) {
  uint8_t* entry = nullptr;
  // The code is handed back beside the pointer so that entryForQueue can tell a disabled channel
  // from other failures.
  rc = rriAddStatusEntry(definition, rriADD_INITIATOR, &entry, c);
  return rc == 0 ? reinterpret_cast<RSTE*>(entry) : nullptr;
}

// The first definition whose transmission queue is the triggered one and that gets an entry.
RSTE* entryForQueue(RWRK* c, RCHN* file, const char* queueName) {
  uint8_t record[kChannelDefBufferLength + 64];
  uint16_t length = sizeof record;
  xecReturnCode rc = rrxGetFirstChannelDef(file, nullptr, &length, record, c);
  while (rc == 0) {
    ChannelDefinition d;
    std::memcpy(&d, record, sizeof d);
    // Compares the whole field including its padding, so a name that is only the beginning of
    // another does not match.
    if (std::memcmp(d.TransmissionQueueName, queueName, sizeof d.TransmissionQueueName) == 0) {
      xecReturnCode added = 0;
      if (RSTE* e = initiatorEntry(c, record, added)) {
        if (verbose(c)) std::printf("  Channel '%.20s'\n", d.ChannelName);
        return e;
      }
      // A disabled channel passes the trigger to the next definition on the same queue; any other
      // failure ends the search with its error kept. If the first of two channels is disabled and
      // the second gets an entry, the second starts.
      if (added != rrcE_CHANNEL_DISABLED) return nullptr;
      // riiTriggerMessage returns this reason, so one left from a skipped channel would make a
      // successful start look failed.
      c->errorBlock.reason = 0;
    }
    // The length is passed by address and may come back as that of the last record, so the full
    // buffer size is restored before each read.
    length = sizeof record;
    rc = rrxGetNextChannelDef(file, &length, record, c);
  }
  // Whatever ended the reading is replaced by one error naming the queue that no channel could
  // serve.
  c->errorBlock.reason = 0;
  rrxError(&c->errorBlock, rrcE_CHANNEL_NOT_AVAILABLE, 0, 0, 48, queueName, 0, nullptr, 0, nullptr);
  return nullptr;
}

RSTE* entryForName(RWRK* c, RCHN* file, const char* name) {
  uint8_t* definition = nullptr;
  if (rriGetChannelDef(file, name, 0, nullptr, &definition, c) != 0) return nullptr;
  xecReturnCode added = 0;
  RSTE* e = initiatorEntry(c, definition, added);
  // The definition is needed only while the entry is made, and is freed whether or not that
  // worked.
  xcsFreeMem(xk::component::kRemoteQueueProcessor, definition);
  return e;
}

void startTriggered(RWRK* c, RSTE& e) {
  InitiatorSettings& s = initiatorSettings();
  status::TableLock lock(c);
  if (lock.result() != 0) return;
  // Refreshed before the throttle check, so that the decision rests on the time of this trigger.
  s.now = initiatorClock();
  // With an interval of -1 there is no throttle. Otherwise a nonzero wait parks the entry as
  // deferred, and no agent is started now.
  if (s.startInterval != -1 && CheckChannelStart() != 0) {
    status::EntryChange change(e);
    e.state = rriSTATE_STARTING_DEFERRED;
    return;
  }
  {
    status::EntryChange change(e);
    e.changeTime = uint32_t(s.now);
    // startEntryAgent expects this state to be set already and the mutex to be held, so the change
    // is finished first and the lock lasts to the end of the function.
    e.state = rriSTATE_INITIALIZING;
  }
  startEntryAgent(c, e);
}

// Takes the block by value, so one block can be reported twice with different flags without the
// first report altering the second.
void logError(RERR block, uint32_t flags) { rrxReportError(xcsIC_SYSTEM_SUBPOOL, &block, flags); }

}  // namespace

bool readTriggerMessage(const uint8_t* message, size_t length, XKTM& out) {
  if (length < sizeof out) return false;
  std::memcpy(&out, message, sizeof out);
  // The copy has been made by now, so out is overwritten even when the eye-catcher turns out
  // wrong.
  return std::memcmp(out.eyeCatcher, XKTM_STRUC_ID, 4) == 0;
}

bool readCompletionMessage(const uint8_t* message, size_t length, RCOM& out) {
  if (length < sizeof out) return false;
  std::memcpy(&out, message, sizeof out);
  // A length byte reaches 255 at most and each field holds 256: the text ends within it.
  RERR& b = out.errorBlock;
  // The eye-catcher is written rather than checked, so a message is refused for its length alone.
  std::memcpy(b.eyeCatcher, RERR_EYECATCHER, 4);
  b.text1[b.text1Length] = '\0';
  b.text2[b.text2Length] = '\0';
  b.text3[b.text3Length] = '\0';
  b.passedOn = 0;
  return true;
}

}  // namespace xk::control

using namespace xk::control;

XCS_BEGIN_C

xecReturnCode riiTriggerMessage(RWRK* c, void*, const uint8_t* message, uint32_t length) {
  xk::FunctionTrace trace(xk::fn::riiTriggerMessage);
  XKTM tm;
  if (!readTriggerMessage(message, length, tm)) return trace.exit(refuseMessage(c, length));
  if (verbose(c)) std::printf("Trigger:");
  RCHN* file = nullptr;
  if (xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, c))
    return trace.exit(rc);
  // Holds exactly 20 characters with no room for a null, hence the precision in the printf
  // formats.
  char name[20];
  RSTE* e = nullptr;
  // User data wins over trigger data, and either wins over the queue search. With blank user data
  // and trigger data CH1, only CH1 is tried, even if it proves disabled.
  if (!blankText(tm.userData) || !blankText(tm.triggerData)) {
    const bool user = !blankText(tm.userData);
    std::memcpy(name, user ? tm.userData : tm.triggerData, sizeof name);
    if (verbose(c))
      std::printf(user ? "UserData Channel '%.20s'\n" : "TriggerData Channel '%.20s'\n", name);
    e = entryForName(c, file, name);
  } else {
    if (verbose(c)) std::printf("Xmitq '%.48s'\n", tm.queueName);
    e = entryForQueue(c, file, tm.queueName);
  }
  if (e != nullptr) startTriggered(c, *e);
  rrxCloseChannelDef(file, c);
  // The helpers return only null on failure, and their error reaches the caller through the
  // context's block.
  return trace.exit(c->errorBlock.reason);
}

xecReturnCode riiCompletionMessage(void*, const XKMD* md, const uint8_t* message, uint32_t length) {
  xk::FunctionTrace trace(xk::fn::riiCompletionMessage);
  // These two feedback values carry nothing to log, so the message is not even read.
  if (md->feedback == 0 || md->feedback == rriFEEDBACK_CHANNEL_ENDED) return trace.exit(0);
  RCOM m;
  if (!readCompletionMessage(message, length, m)) {
    // There is no context here to hold an error, so a zeroed local block with its eye-catcher
    // serves instead.
    RERR b = {};
    std::memcpy(b.eyeCatcher, RERR_EYECATCHER, 4);
    rrxError(&b, rrcE_BAD_PARAMETER, int32_t(length), 0, 0, nullptr, 0, nullptr, 0, nullptr);
    logError(b, kErrorLogFlags);
    return trace.exit(rrcE_BAD_PARAMETER);
  }
  char name[21] = {};
  std::memcpy(name, m.channelName, 20);
  // Cuts the padding at the first blank. A name of all 20 characters has none, and the write then
  // falls on the null at index 20.
  name[std::strcspn(name, " ")] = '\0';
  const RERR& carried = m.errorBlock;
  logError(carried, kErrorLogFlags);
  // A retry is only logged. Other outcomes also go out with the operator flags, followed by an
  // abnormal end error with the channel and agent process.
  if (md->feedback != rriFEEDBACK_CHANNEL_RETRY) {
    logError(carried, kOperatorFlags);
    char pid[31] = {};
    std::memcpy(pid, m.agentPid, 30);
    RERR ended = {};
    std::memcpy(ended.eyeCatcher, RERR_EYECATCHER, 4);
    rrxError(&ended, rrcE_ABNORMAL_CHANNEL_END, 0, 0, -1, name, -1, pid, 0, nullptr);
    logError(ended, kErrorLogFlags);
  }
  return trace.exit(0);
}

xecReturnCode rrxStartChannelInitiator(const char* queueName, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxStartChannelInitiator);
  ControlScope scope(c);
  // Also fills in a blank queue manager name, which the new process is given below.
  if (xecReturnCode rc = scope.connect()) return trace.exit(rc);
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, queueName, sizeof od.ObjectName);
  int32_t hobj = -1, cc = 0, reason = 0;
  // Only a test: exclusive input fails when the queue is missing or another program has it open
  // for input, so the error reaches the caller before a process is started.
  XKOPEN(c->connectionHandle, &od, XKOO_FAIL_IF_QUIESCING | XKOO_INPUT_EXCLUSIVE, &hobj, &cc,
         &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&c->errorBlock, rrcE_XKOPEN_FAILED, reason, 0, 48, queueName, 0, nullptr, 0, nullptr);
    return trace.exit(rrcE_XKOPEN_FAILED);
  }
  // Must come before the launch, as the exclusive hold would keep the new initiator from opening
  // the queue.
  XKCLOSE(c->connectionHandle, &hobj, XKCO_NONE, &cc, &reason);
  const std::string path = programPath("runxkchi");
  char queue[49], qmgr[49];
  // Pads a short name and cuts a long one: Q1 becomes 2 characters and 46 blanks, then the null in
  // the 49th byte.
  std::snprintf(queue, sizeof queue, "%-48.48s", queueName);
  std::snprintf(qmgr, sizeof qmgr, "%-48.48s", c->qmgrName);
  // Each argument ends with a null and one more null ends the list. Adding them as single
  // characters keeps them in the string, where a literal would stop at the first.
  const std::string arguments = std::string("runxkchi") + '\0' + "-q" + '\0' + queue + '\0' + "-m" +
                                '\0' + qmgr + '\0' + '\0';
  pid_t pid = 0;
  // The result tells only whether the process could be launched. It is detached, and its later
  // fate is not seen here.
  xecReturnCode rc = xcsExecProgram(path.c_str(), xcsEXEC_LOWER, arguments.data(), nullptr,
                                    xcsEXEC_DETACHED, 0, &pid);
  if (rc != 0)
    rrxError(&c->errorBlock, rc, 0, 0, int32_t(path.size()), path.c_str(), 0, nullptr, 0, nullptr);
  return trace.exit(rc);
}

XCS_END_C
