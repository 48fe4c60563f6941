// The responding agent: a channel context for an accepted conversation, the session accept,
// the role the caller asked for, the session's end and the channel's end message.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accept_qmgr.h"
#include "agent_services.h"
#include "channel_context.h"
#include "channel_def.h"
#include "client_call_server.h"
#include "conversation.h"
#include "definition_fields.h"
#include "responder.h"
#include "return_codes.h"
#include "session.h"
#include "session_accept.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "subpool_handles.h"
#include "trace.h"
#include "process_query.h"
#include "transport_config.h"
#include "message_roles.h"
#include "xkm.h"

namespace xk::responder {
namespace {

constexpr int32_t kClientConnectionOptions = 1, kChannelOptions = 0x107;
constexpr size_t kPidWidth = 30;

void buildContext(RWRK& context, const char* qmgrName, uint32_t threadFlag) {
  std::memset(&context, 0, sizeof context);
  std::memcpy(context.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  std::memcpy(context.qmgrName, qmgrName, sizeof context.qmgrName);
  context.connectionHandle = -1;
  context.subpool = xcsIC_SYSTEM_SUBPOOL;
  // The configuration is unread: every word unset.
  std::memset(&context.config, 0xFF, sizeof context.config);
  context.config.loaded = 0;
  if (threadFlag) context.agentFlags |= rriAGENT_THREADED;
}

void processId(char out[kPidWidth + 1]) {
  std::memset(out, 0, kPidWidth + 1);
  uint16_t length = kPidWidth;
  xcsQueryValueForSubpool(xcsIC_SYSTEM_SUBPOOL, xcsQV_PID, out, &length);
}

// The start message of a channel: its name, with the process id when XK_REPORT_CHANNEL_PID is
// set.
void logStart(RWRK& context, const char* channelName) {
  char insert[64];
  if (std::getenv("XK_REPORT_CHANNEL_PID") != nullptr)
    std::snprintf(insert, sizeof insert, "%.*s PID=%-8lu", 20, channelName,
                  static_cast<unsigned long>(getpid()));
  else
    std::snprintf(insert, sizeof insert, "%.*s", 20, channelName);
  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  rrxError(&block, rrcI_CHANNEL_START, 0, 0, -1, insert, 0, nullptr, 0, nullptr);
  rrxReportError(context.subpool, &block, rrxDEST_ERROR_LOG);
}

// A requester asked to be called back: this end lets the accepted conversation go, starts a
// session of its own to the connection its definition names, and sends from there.
xecReturnCode callBack(RWRK& context, const char* channelName) {
  RSES* s = context.session;
  RSTE* e = reinterpret_cast<RSTE*>(s->statusEntry);
  // The listener still frees the accepted record; here it is only closed.
  ccxFreeConv(s->conversation, uint32_t(s->retryFlag), 0);
  s->conversation = nullptr;
  s->conversationLent = 0;
  e->conversationToken = 0;

  RCHN* file = nullptr;
  uint8_t* definition = nullptr;
  xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_READ, 0, nullptr, &file, &context);
  if (rc == 0) rc = rriGetChannelDef(file, channelName, 0, nullptr, &definition, &context);
  if (file != nullptr) rrxCloseChannelDef(file, &context);
  if (rc == 0) {
    std::memcpy(e->definition, definition, rriCHANNEL_DEFINITION_RECORD_LENGTH);
    rc = rriInitSess(&context, definition, rriMODE_CALL_BACK);
  }
  if (definition != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, definition);
  // A requester that ended this session too leaves nothing to send to.
  if (rc == 0 && s->role != rriROLE_NONE) rc = xk::agents::sendMessages(&context);
  return rc;
}

xecReturnCode runRole(RWRK& context, const char* channelName) {
  RSES* s = context.session;
  int32_t cc = 0, reason = 0;
  XKLCNO local = {};
  std::memcpy(local.eyeCatcher, XKLCNO_STRUC_ID, 4);
  local.version = 1;
  local.options = s->role == rriROLE_SERVER_CONNECTION ? kClientConnectionOptions : kChannelOptions;
  lpiSPIAlter(context.connectionHandle, 1, &local, &cc, &reason);
  if (s->role == rriROLE_SERVER_CONNECTION) return rriXKIServer(&context);
  if (s->role == rriROLE_RECEIVER || s->role == rriROLE_REQUESTER) return xk::agents::receiveMessages(&context);
  if (s->role == rriROLE_SERVER) return xk::agents::sendMessages(&context);
  if (s->role == rriROLE_SENDER) return callBack(context, channelName);
  return 0;
}

const char* protocolName(uint32_t protocol) {
  switch (protocol) {
    case 1: return "APPC";
    case 2: return "TCP/IP";
    case 3: return "NETBIOS";
    default: return nullptr;
  }
}

// The end: session end, the recorded error, and the end message the outcome calls for.
xecReturnCode finish(RWRK& context, const char* channelName, uint8_t role, uint32_t protocol,
                     xecReturnCode rc) {
  RSES* s = context.session;
  if (s != nullptr && s->statusEntry != nullptr && role != rriROLE_SENDER) {
    RSTE* e = reinterpret_cast<RSTE*>(s->statusEntry);
    if (e->state != rriSTATE_STOPPED) e->state = rriSTATE_STOPPING;
  }
  const bool errorBefore = rrxIsSevere(context.errorBlock.reason);
  uint32_t reported = 0;
  rriFreeSess(channelName, &context, &reported);
  const bool abnormal = rc != 0 || errorBefore;
  rrxReportError(context.subpool, &context.errorBlock, rrxDEST_ERROR_LOG);

  const bool named = channelName[0] != '\0';
  xecReturnCode end = rrcI_NORMAL_CHANNEL_END;
  char pid[kPidWidth + 1];
  processId(pid);
  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  if (!abnormal) {
    rrxError(&block, end, 0, 0, 20, channelName, int32_t(kPidWidth), pid, 0, nullptr);
  } else if (named) {
    end = rrcE_ABNORMAL_CHANNEL_END;
    rrxError(&block, end, 0, 0, 20, channelName, int32_t(kPidWidth), pid, 0, nullptr);
  } else if (const char* name = protocolName(protocol)) {
    end = rrcE_RESPONDER_NOT_STARTED;
    rrxError(&block, end, 0, 0, -1, name, 0, nullptr, 0, nullptr);
  } else {
    end = rrcE_BAD_PROTOCOL_TYPE;
    rrxError(&block, end, int32_t(protocol), 0, 0, nullptr, 0, nullptr, 0, nullptr);
  }
  if (abnormal) rrxReportError(context.subpool, &block, rrxDEST_END_MESSAGE);
  else if (role != rriROLE_SERVER_CONNECTION) rrxReportError(context.subpool, &block, rrxDEST_ERROR_LOG);
  rriReleaseQMResources(&context);
  return abnormal ? end : 0;
}

}  // namespace
}  // namespace xk::responder

using namespace xk::responder;

XCS_BEGIN_C

xecReturnCode rrxResponder(const char* qmgrName, CONV* conversation, uint32_t threadFlag) {
  xk::FunctionTrace trace(xk::fn::rrxResponder);
  RWRK context;
  buildContext(context, qmgrName, threadFlag);
  char channelName[21] = {};
  const uint32_t protocol = conversation->protocol;
  xecReturnCode rc = cccGetConfig(qmgrName, &context.config, &context.errorBlock);
  // The session owns the conversation once the accept has begun; before that, the caller does.
  if (rc == 0) rc = rriAcceptSess(&context, channelName, conversation);
  const uint8_t role = context.session != nullptr ? context.session->role : rriROLE_NONE;
  if (rc == 0 && role != rriROLE_SERVER_CONNECTION && channelName[0] != '\0')
    logStart(context, channelName);
  if (rc == 0) rc = runRole(context, channelName);
  return trace.exit(finish(context, channelName, role, protocol, rc));
}

xecReturnCode rrxQueryQMName(RWRK* context) {
  xk::accept::QmgrAttributes attributes;
  xecReturnCode rc = xk::accept::inquireQmgr(context, attributes);
  if (rc == 0) std::memcpy(context->qmgrName, attributes.qmgrName, sizeof context->qmgrName);
  return rc;
}

XCS_END_C
