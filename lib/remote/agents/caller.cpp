// The calling side agent: connects, finds the channel's definition, starts the session as
// caller, runs the sending or receiving role, ends the session and logs the channel's end.
#include "caller.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent_services.h"
#include "cache_definition.h"
#include "channel_context.h"
#include "channel_def.h"
#include "definition_fields.h"
#include "message_roles.h"
#include "process_query.h"
#include "put.h"
#include "return_codes.h"
#include "session.h"
#include "startup.h"
#include "status_table.h"
#include "storage.h"
#include "subpool_handles.h"
#include "threads.h"
#include "trace.h"
#include "xkm.h"

namespace xk::agents {
namespace {

// Runs one calling channel from connect to end. rriCallerThread builds a context and enters
// rriCallerEntry, which can also be called directly with a prepared context. The start steps form
// a chain in which one failure skips the rest, while the ending part runs in either case. The
// context carries the connection, subpool, session and error block from step to step, and the
// reason in that block decides how the channel's end is logged. The definition passes from the
// file look-up to the cache look-up and stays owned by rriCallerEntry.
constexpr int32_t kLocalOptions = 0x1C7, kChannelMode = 1;
constexpr size_t kPidWidth = 30;

// Builds an error block of its own, so the reason held in the context is left alone. text1 must
// have 20 characters, because its length is passed as a fixed 20.
void logMessage(RWRK* c, xecReturnCode code, const char* text1, int32_t length2,
                const char* text2, uint32_t destination) {
  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  rrxError(&block, code, 0, 0, 20, text1, length2, text2, 0, nullptr);
  rrxReportError(c->subpool, &block, destination);
}

void logStart(RWRK* c, const char* channelName) {
  char insert[64];
  // With the variable set, the process number joins the name: process 1234 gives the name, then "
  // PID=1234" padded to eight digits' width. Even a 20-digit number makes 45 characters, which
  // fits the 64 bytes.
  if (std::getenv("XK_REPORT_CHANNEL_PID") != nullptr)
    std::snprintf(insert, sizeof insert, "%.*s PID=%-8lu", 20, channelName,
                  static_cast<unsigned long>(getpid()));
  else
    std::snprintf(insert, sizeof insert, "%.20s", channelName);
  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  rrxError(&block, rrcI_CHANNEL_START, 0, 0, -1, insert, 0, nullptr, 0, nullptr);
  rrxReportError(c->subpool, &block, rrxDEST_ERROR_LOG);
}

xecReturnCode connect(RWRK* c) {
  XKLCNO local = {};
  std::memcpy(local.eyeCatcher, XKLCNO_STRUC_ID, 4);
  local.version = 1;
  local.options = kLocalOptions;
  local.mode = kChannelMode;
  local.reserved = -1;
  XKCNO options = {};
  std::memcpy(options.eyeCatcher, XKCNO_STRUC_ID, 4);
  options.version = XKCNO_VERSION_1;
  // An agent's configuration starts filled with 0xFF, so a bind type never given reads as -1 and
  // becomes 0 here; positive values pass through as connect options.
  options.options = c->config.bindType > 0 ? c->config.bindType : 0;
  if (options.options & 1) c->agentFlags |= 0x08;
  int32_t cc = 0, reason = 0;
  lpiSPFJOConnect(c->qmgrName, &local, &options, &c->connectionHandle, &cc, &reason);
  if (cc == XKCC_FAILED) {
    // Back to -1, the value that rriBuildAgentContext uses for no connection.
    c->connectionHandle = -1;
    rrxError(&c->errorBlock, rrcE_XKCONN_FAILED, reason, 0, 48, c->qmgrName, 0, nullptr, 0, nullptr);
    return rrcE_XKCONN_FAILED;
  }
  // An agent that found the connection already made leaves connectedHere as it was, so the flag
  // marks a connection that this call created.
  if (reason != XKRC_ALREADY_CONNECTED) c->connectedHere = 1;
  // The subpool comes from the connection, so this must follow a successful connect; until then
  // the context has the one its builder or starter put there. A failed query skips the attach but
  // does not fail the connect.
  lpiQueryHpool(c->connectionHandle, &c->subpool, &cc, &reason);
  if (reason == 0) xcsInitialize(xcsIC_ATTACH, 0, nullptr, nullptr, &c->subpool);
  return 0;
}

// The definition on file; its type must be one that calls. A channel the file cannot give
// leaves *definition null: the cluster cache may know it.
xecReturnCode readFileDefinition(RWRK* c, const char* channelName, uint8_t** definition) {
  RCHN* file = nullptr;
  xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, c);
  if (rc == 0) rc = rriGetChannelDef(file, channelName, 0, nullptr, definition, c);
  // Closes the file on the failure path too; the handle is null when the open gave none.
  if (file != nullptr) rrxCloseChannelDef(file, c);
  // A severe failure of the open or the read counts as "not on file": the reason is cleared, since
  // it would otherwise make the channel's end abnormal, and the pointer is nulled after the free
  // so that findDefinition goes on to the cache.
  if (rrxIsSevere(rc)) {
    c->errorBlock.reason = 0;
    if (*definition != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, *definition);
    *definition = nullptr;
    return 0;
  }
  // A result that is neither 0 nor severe stops the start. Any definition already read stays in
  // *definition and is freed by rriCallerEntry.
  if (rc != 0) return rc;
  const int32_t type = def::i32(*definition, def::kChannelType);
  if (type != XKCHT_SENDER && type != XKCHT_SERVER && type != XKCHT_REQUESTER &&
      type != XKCHT_CLUSSDR) {
    rrxError(&c->errorBlock, rrcE_BAD_CHANNEL_TYPE, type, 0, 20, channelName, 0, nullptr, 0,
             nullptr);
    return rrcE_BAD_CHANNEL_TYPE;
  }
  return 0;
}

// On file unless the channel is known only from the cluster cache, then in the cache when the
// file has no such channel or has a cluster sender.
xecReturnCode findDefinition(RWRK* c, const char* channelName, uint8_t** definition) {
  // With the flag set the file is not read, so *definition is still null and the next test leads
  // to the cache.
  if ((c->agentFlags & rriAGENT_CLUSTER_CACHE) == 0) {
    if (xecReturnCode rc = readFileDefinition(c, channelName, definition)) return rc;
  }
  // The null test must come first, as the type is read through the pointer. A sender on file skips
  // the cache; a cluster sender on file is still looked up there. When takeCacheDefinition returns
  // 0, *definition is not null, which the call below relies on.
  if (*definition == nullptr || def::i32(*definition, def::kChannelType) == XKCHT_CLUSSDR) {
    if (xecReturnCode rc = takeCacheDefinition(c, channelName, definition)) return rc;
  }
  useClusterTransmitQueue(*definition);
  return 0;
}

// The role comes from the session, so rriInitSess must have succeeded first. Any other role moves
// no messages and returns 0.
xecReturnCode runRole(RWRK* c) {
  switch (c->session->role) {
    case rriROLE_SENDER:
    case rriROLE_SERVER: return sendMessages(c);
    case rriROLE_RECEIVER:
    case rriROLE_REQUESTER: return receiveMessages(c);
    default: return 0;
  }
}

}  // namespace
}  // namespace xk::agents

using namespace xk::agents;

XCS_BEGIN_C

void rriBuildAgentContext(RWRK* context, const char* qmgrName, uint16_t flags) {
  // The order matters: everything is zeroed first, then the configuration is filled with 0xFF so
  // that its signed numbers read -1, and last the few fields with a definite start value are set.
  // Moving either fill down would wipe those values.
  std::memset(context, 0, sizeof *context);
  std::memcpy(context->eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context->errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  // Copies the full width of the field, so qmgrName must point to that many readable bytes, padded
  // and not just NUL-terminated.
  std::memcpy(context->qmgrName, qmgrName, sizeof context->qmgrName);
  context->connectionHandle = -1;
  context->subpool = xcsIC_SYSTEM_SUBPOOL;
  std::memset(&context->config, 0xFF, sizeof context->config);
  context->config.loaded = 0;
  context->config.retryAll = 1;
  context->config.maxActiveGiven = 0;
  context->config.convert = 1;
  context->agentFlags = flags;
}

xecReturnCode rriCallerEntry(const char* channelName, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriCallerEntry);
  uint8_t* definition = nullptr;
  // A reason already in the context skips every start step, yet the ending below still reports it
  // and releases what the context holds.
  xecReturnCode rc = c->errorBlock.reason;
  if (rc == 0) rc = cccGetConfig(c->qmgrName, &c->config, &c->errorBlock);
  if (rc == 0) rc = connect(c);
  if (rc == 0) logStart(c, channelName);
  if (rc == 0 && c->statusTable == nullptr) rc = rrxAccessStatusTable(1, c);
  if (rc == 0) rc = findDefinition(c, channelName, &definition);
  if (rc == 0) rc = rriInitSess(c, definition, rriMODE_START);
  if (rc == 0) rc = runRole(c);

  // Taken before rriFreeSess, which works on the same error block; the second test then adds an
  // error met while ending. The outcome rests on the recorded reason and not on rc, so a step that
  // fails must record its error for the end to count as abnormal.
  const bool errorBefore = rrxIsSevere(c->errorBlock.reason);
  uint32_t reported = 0;
  if (c->session != nullptr) rriFreeSess(channelName, c, &reported);
  // Freed after the session has ended, whichever look-up supplied it.
  if (definition != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, definition);
  const bool abnormal = errorBefore || rrxIsSevere(c->errorBlock.reason);
  rrxReportError(c->subpool, &c->errorBlock, rrxDEST_ERROR_LOG);
  char pid[kPidWidth + 1] = {};
  // Passes the width without the terminator: the array has one zeroed byte more, so 30 characters
  // still leave a NUL.
  uint16_t length = kPidWidth;
  xcsQueryValueForSubpool(xcsIC_SYSTEM_SUBPOOL, xcsQV_PID, pid, &length);
  logMessage(c, abnormal ? rrcE_ABNORMAL_CHANNEL_END : rrcI_NORMAL_CHANNEL_END, channelName,
             int32_t(kPidWidth), pid, abnormal ? rrxDEST_END_MESSAGE : rrxDEST_ERROR_LOG);
  // Comes last because the two reports above still use the context's subpool.
  rriReleaseQMResources(c);
  return trace.exit(abnormal ? rrcE_ABNORMAL_CHANNEL_END : 0);
}

void rriCallerThread(void* argument) {
  auto* args = static_cast<rriCallerArgs*>(argument);
  RWRK context;
  rriBuildAgentContext(&context, args->qmgrName, uint16_t(args->contextFlags | rriAGENT_THREADED));
  int32_t cc = 0, reason = 0;
  lpiQueryHpool(-1, &context.subpool, &cc, &reason);
  // The name is copied to the stack because the arguments are freed before the channel runs; the
  // queue manager name and the flags are already in the context. The starter must not touch the
  // argument once the thread runs.
  char name[20];
  std::memcpy(name, args->channelName, sizeof name);
  std::free(args);
  rriCallerEntry(name, &context);
  xcsExitThread(0);
}

XCS_END_C
