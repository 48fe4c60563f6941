// Starting a channel: the checks of rrxStartChannel, and the agent that rriStartChannel gives
// it, a thread of this process or the channel program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_services.h"
#include "cache_definition.h"
#include "caller.h"
#include "channel_command.h"
#include "channel_context.h"
#include "channel_control.h"
#include "channel_event.h"
#include "control_scope.h"
#include "error_block.h"
#include "function_ids.h"
#include "process_exec.h"
#include "process_query.h"
#include "program_path.h"
#include "pvdr.h"
#include "return_codes.h"
#include "status_access.h"
#include "threads.h"
#include "trace.h"
#include "xkcd.h"
#include "xki.h"
#include "xkm.h"
#include "xko.h"

namespace xk::control {
namespace {

using wire::ChannelDefinition;

// Decides whether a channel may start and gives it an agent. rrxStartChannel reads the definition
// from the file or the cluster cache, settles the channel's status entries under the table lock,
// and checks the transmission queue of a sender or server. An operator's start of a threaded
// channel then becomes a command on the initiation queue; other starts go to rriStartChannel,
// which tries a thread if allowed and falls back to the channel program when threads cannot be
// had. The start-list flag in agentFlags affects the entry check and is handed on to the agent.
constexpr int32_t kThreadMcaType = 0x2;
constexpr int32_t kCheckOpenOptions = XKOO_INPUT_EXCLUSIVE | XKOO_INQUIRE | XKOO_SET;
constexpr char kDefaultInitiationQueue[] = "SYSTEM.CHANNEL.INITQ";

// Zero means no test answer is waiting. startThread clears the value as it uses it, so one setting
// serves one thread creation.
xecReturnCode gThreadAnswerForTest = 0;

// Looks at the first character only, which is enough for blank-padded fields and for empty C
// strings.
bool blankText(const char* text) { return text[0] == ' ' || text[0] == '\0'; }

// The record must hold at least the size of the structure. Copying avoids reading a byte buffer
// through a structure pointer.
ChannelDefinition definitionOf(const std::vector<uint8_t>& record) {
  ChannelDefinition d;
  std::memcpy(&d, record.data(), sizeof d);
  return d;
}

// What the status entries say of a start: go on and start an agent, or end with a result.
struct EntryVerdict {
  // The defaults apply when no entry objects; rc counts only once startAgent is false.
  bool startAgent = true;
  xecReturnCode rc = 0;
};

// Needs the status table locked by the caller. Entries without an owner never block a start; an
// owned one may be revived, deferred, ignored or refused, depending on its state, the channel type
// and the start-list flag.
EntryVerdict settleEntries(RWRK* c, const char* name, int32_t type, bool command) {
  EntryVerdict v;
  const bool startList = (c->agentFlags & rriAGENT_START_LIST) != 0;
  xecReturnCode walked =
      status::walkEntries(c, status::Orphans::keep, nullptr, false, [&](RSTE& e) {
        if (e.inUse == 0 || !status::sameName(e.channelName, name)) return true;
        if (e.owned == 0) {
          if (e.state == rriSTATE_STOPPED) {
            {
              // The inner block ends this change before the record is saved. The saving must come
              // while the entry still describes the channel, so it is freed only in a second
              // change.
              status::EntryChange change(e);
              e.state = e.savedState = rriSTATE_INACTIVE;
            }
            saveStatusRecord(c, e);
            status::EntryChange change(e);
            e.inUse = 0;
            ++e.generation;
            status::tellCache(c, e, rriSTATE_INACTIVE);
          }
          return true;
        }
        // The agent is still there, so its entry is set running again and the start succeeds
        // without a second agent.
        if (e.state == rriSTATE_STOPPED) {
          status::EntryChange change(e);
          e.state = rriSTATE_RUNNING;
          e.stopRequested = 0;
          v = {false, 0};
          return false;
        }
        // An owned entry does not keep a requester from getting another agent.
        if (type == XKCHT_REQUESTER) return true;
        // In a start list an owned entry is no error. One that is stopping is marked for a
        // deferred start and no agent is made now, but with an operator command it is passed over
        // and a new agent may start.
        if (startList) {
          if (e.state == rriSTATE_STOPPING && !command) {
            status::EntryChange change(e);
            e.state = rriSTATE_STARTING_DEFERRED;
            v = {false, 0};
            return false;
          }
          return true;
        }
        rrxError(&c->errorBlock, rrcE_CHANNEL_IN_USE, 0, 0, 20, name, 0, nullptr, 0, nullptr);
        v = {false, rrcE_CHANNEL_IN_USE};
        return false;
      });
  // A failed walk overrides whatever the entries had said.
  if (walked != 0) v = {false, walked};
  return v;
}

// The sender's or server's transmission queue must be one; out: its initiation queue.
xecReturnCode checkTransmissionQueue(RWRK* c, const ChannelDefinition& d, char* initQueue) {
  int32_t hobj = -1, cc = 0, reason = 0;
  if (xecReturnCode rc = openTransmissionQueue(c, d.TransmissionQueueName, kCheckOpenOptions, hobj))
    return rc;
  // One integer and one 48-character attribute come back, matching the counts passed to the
  // inquiry.
  int32_t selectors[2] = {XKIA_USAGE, XKCA_INITIATION_Q_NAME};
  int32_t usage = 0;
  XKINQ(c->connectionHandle, hobj, 2, selectors, 1, &usage, 48, initQueue, &cc, &reason);
  // Kept before the close, which overwrites cc and reason; closing first means that both outcomes
  // below leave no open handle.
  const bool inquired = cc != XKCC_FAILED;
  XKCLOSE(c->connectionHandle, &hobj, XKCO_NONE, &cc, &reason);
  if (!inquired || usage != XKUS_TRANSMISSION) {
    rrxError(&c->errorBlock, rrcE_NOT_TRANSMISSION_Q, 0, 0, 20, d.ChannelName, 48,
             d.TransmissionQueueName, 48, c->qmgrName);
    return rrcE_NOT_TRANSMISSION_Q;
  }
  // A queue that names no initiation queue gets the default, blank padded and without the
  // literal's NUL.
  if (blankText(initQueue)) {
    std::memset(initQueue, ' ', 48);
    std::memcpy(initQueue, kDefaultInitiationQueue, sizeof kDefaultInitiationQueue - 1);
  }
  return 0;
}

// A server is started from this side only if it has a connection name. For the types refused here
// rrxStartChannel returns 0 without making an agent.
bool agentStarted(const ChannelDefinition& d) {
  switch (d.ChannelType) {
    case XKCHT_SENDER:
    case XKCHT_REQUESTER:
    case XKCHT_CLUSSDR:
      return true;
    case XKCHT_SERVER:
      return !blankText(d.ConnectionName);
    default:
      return false;
  }
}

xecReturnCode startThread(uint32_t* tid, rriCallerArgs* args) {
  if (xecReturnCode answer = gThreadAnswerForTest) {
    gThreadAnswerForTest = 0;
    return answer;
  }
  return xcsCreateThread(tid, 2, rriCallerThread, args);
}

// 0 with the thread running, xecP_E_NOT_SUPPORTED when threads cannot be had, else the
// recorded failure.
xecReturnCode startAgentThread(RWRK* c, const char* name, pid_t* pid) {
  // The arguments are on the heap because the thread may outlive this call. Once it has started
  // they are no longer this function's to use or free.
  auto* args = static_cast<rriCallerArgs*>(std::malloc(sizeof(rriCallerArgs)));
  if (args == nullptr) {
    rrxError(&c->errorBlock, rrcE_NO_STORAGE, int32_t(sizeof(rriCallerArgs)), 0, 0, nullptr, 0,
             nullptr, 0, nullptr);
    return rrcE_NO_STORAGE;
  }
  std::memcpy(args->qmgrName, c->qmgrName, sizeof args->qmgrName);
  // Copies the full field width, so the name must be a padded field of that size and not a short C
  // string.
  std::memcpy(args->channelName, name, sizeof args->channelName);
  args->contextFlags = uint16_t(c->agentFlags & (rriAGENT_START_LIST | rriAGENT_VERBOSE));
  uint32_t tid = 0;
  xecReturnCode rc = startThread(&tid, args);
  if (rc == 0) {
    *pid = getpid();
    return 0;
  }
  std::free(args);
  // A lack of thread support is not recorded as an error, because rriStartChannel answers it by
  // starting the program.
  if (rc != xecP_E_NOT_SUPPORTED)
    rrxError(&c->errorBlock, rc, 0, 0, 20, name, 0, nullptr, 0, nullptr);
  return rc;
}

xecReturnCode startAgentProgram(RWRK* c, const char* name, pid_t* pid) {
  const std::string path = programPath("runxkchl");
  // A blank queue manager name leaves the -m argument out altogether.
  const char* qmgr = blankText(c->qmgrName) ? nullptr : c->qmgrName;
  const std::string arguments =
      channelProgramArguments(path, name, (c->agentFlags & rriAGENT_START_LIST) != 0, qmgr);
  xtr_text(("rriStartChannel: xcsExecProgram parameter pPgm: " + path + "\n").c_str());
  xecReturnCode rc = xcsExecProgram(path.c_str(), xcsEXEC_LOWER, arguments.data(), nullptr,
                                    xcsEXEC_DETACHED, 0, pid);
  if (rc != 0)
    rrxError(&c->errorBlock, rc, 0, 0, int32_t(path.size()), path.c_str(), 0, nullptr, 0, nullptr);
  return rc;
}

}  // namespace

// For the name ABC in a start list the block is the path, -c, ABC with 17 blanks, and -f, each
// followed by a NUL, then the closing NUL.
std::string channelProgramArguments(const std::string& path, const char* channelName,
                                    bool startList, const char* qmgrName) {
  char name[21], qmgr[49];
  std::snprintf(name, sizeof name, "%-20.20s", channelName);
  std::string out = path + '\0' + "-c" + '\0' + name + '\0';
  // The NUL is added as a character, since one written inside the literal would end the string
  // there and be lost.
  if (startList) out += std::string("-f") + '\0';
  if (qmgrName != nullptr) {
    std::snprintf(qmgr, sizeof qmgr, "%-48.48s", qmgrName);
    out += std::string("-m") + '\0' + qmgr + '\0';
  }
  return out + '\0';
}

void failNextThreadStartForTest(xecReturnCode answer) { gThreadAnswerForTest = answer; }

}  // namespace xk::control

using namespace xk::control;

XCS_BEGIN_C

xecReturnCode rriStartChannel(const char* program, uint32_t threadFlag, const char* channelName,
                              pid_t* pid, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriStartChannel);
  if (program != nullptr && program[0] != '\0') {
    rrxError(&c->errorBlock, rrcE_BAD_PARAMETER, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, program, nullptr, nullptr};
    xcsPVDR(xk::fn::rriStartChannel, 1, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
    return trace.exit(rrcE_BAD_PARAMETER);
  }
  // A thread needs both the caller's wish and a context that allows threads; otherwise the program
  // is started at once.
  if (threadFlag != 0 && (c->agentFlags & rriAGENT_THREADED) != 0) {
    xecReturnCode rc = startAgentThread(c, channelName, pid);
    if (rc != xecP_E_NOT_SUPPORTED) return trace.exit(rc);
  }
  return trace.exit(startAgentProgram(c, channelName, pid));
}

xecReturnCode rrxStartChannel(const char* channelName, uint32_t commandFlag, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxStartChannel);
  ControlScope scope(c);
  std::vector<uint8_t> record;
  xecReturnCode found = readDefinition(c, channelName, record);
  // Only a severe result turns to the cluster cache; a lesser failure is returned below as it is.
  if (rrxIsSevere(found)) {
    // A channel of the cluster cache starts from the definition held there, as a start list.
    c->errorBlock.reason = 0;
    found = scope.connect();
    if (found == 0) found = xk::agents::readCacheDefinition(c, channelName, record);
    if (found == 0) scope.setStartList();
  }
  if (found != 0) return trace.exit(found);
  const ChannelDefinition d = definitionOf(record);
  if (d.ChannelType == XKCHT_CLNTCONN) {
    rrxError(&c->errorBlock, rrcE_BAD_CHANNEL_TYPE, d.ChannelType, 0, 20, channelName, 0, nullptr,
             0, nullptr);
    return trace.exit(rrcE_BAD_CHANNEL_TYPE);
  }
  if (xecReturnCode rc = scope.connect()) return trace.exit(rc);
  if (xecReturnCode rc = scope.lockTable()) return trace.exit(rc);
  // Runs before settleEntries, so the check for owned entries works on the table as the reclaim
  // left it.
  if (xecReturnCode rc = reclaimDeadAgents(c, channelName, true)) return trace.exit(rc);
  EntryVerdict verdict = settleEntries(c, channelName, d.ChannelType, commandFlag != 0);
  // Only the entry work needs the lock; the queue calls and the agent start come after its
  // release.
  scope.unlockTable();
  if (!verdict.startAgent) return trace.exit(verdict.rc);
  if (commandFlag != 0) rriEvent(rriEVENT_STARTED, 0, channelName, nullptr, c, nullptr);
  char initQueue[48];
  // Requesters and cluster senders skip the queue check, so the default must already be in place
  // for the command put below.
  std::memset(initQueue, ' ', sizeof initQueue);
  std::memcpy(initQueue, kDefaultInitiationQueue, sizeof kDefaultInitiationQueue - 1);
  if (d.ChannelType == XKCHT_SENDER || d.ChannelType == XKCHT_SERVER) {
    if (xecReturnCode rc = checkTransmissionQueue(c, d, initQueue)) return trace.exit(rc);
  }
  if (!agentStarted(d)) return trace.exit(0);
  const bool thread = (d.MCAType & kThreadMcaType) != 0;
  // The process that reads this command calls rrxStartChannel with a command flag of 0, so there
  // the start goes on to rriStartChannel and is not put on the queue again.
  if (thread && commandFlag != 0)
    return trace.exit(rriWriteChannelCommand(channelName, initQueue, kStartChannel, c));
  pid_t pid = 0;
  return trace.exit(rriStartChannel(nullptr, thread ? 1 : 0, channelName, &pid, c));
}

XCS_END_C
