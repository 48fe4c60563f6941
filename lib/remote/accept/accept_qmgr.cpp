// The responder's connection to its queue manager and the queue manager's attributes.
#include "accept_qmgr.h"

#include <cstring>

#include "channel_context.h"
#include "initial_data.h"
#include "return_codes.h"
#include "startup.h"
#include "xkm.h"

namespace xk::accept {
namespace {

// Connects the responding process to its queue manager and then reads the attributes that the
// session start needs. Both functions work through the connection handle in the context:
// connectResponder sets it, or leaves -1 on failure, and inquireQmgr needs it to be valid.
// Failures go into the context's error block before their code is returned.
constexpr int32_t kClientMode = 2, kChannelMode = 1;
constexpr int32_t kClientOptions = 0x01, kClientVariantOptions = 0x81, kChannelOptions = 0xC7;
constexpr uint16_t kFastpathAgent = 0x08;
constexpr int32_t kFastpathBinding = 0x01;
constexpr int32_t kOpenInquire = 0x20;

// The name is inserted at its full field width, not up to a terminator. With twice set it also
// fills the second insert, as the open and inquire failures ask for.
void recordQueuingFailure(RWRK* context, xecReturnCode code, int32_t reason, bool twice) {
  const char* name = context->qmgrName;
  rrxError(&context->errorBlock, code, reason, 0, int32_t(sizeof context->qmgrName), name,
           twice ? int32_t(sizeof context->qmgrName) : 0, twice ? name : nullptr, 0, nullptr);
}

}  // namespace

xecReturnCode connectResponder(RWRK* context, uint8_t callerFlags) {
  XKLCNO local = {};
  std::memcpy(local.eyeCatcher, XKLCNO_STRUC_ID, 4);
  local.version = 1;
  local.reserved = -1;
  if (callerFlags & kIdFlagClientConnection) {
    local.mode = kClientMode;
    local.options = (callerFlags & kIdFlagConnectVariant) ? kClientVariantOptions : kClientOptions;
  } else {
    local.mode = kChannelMode;
    local.options = kChannelOptions;
  }
  XKCNO options = {};
  std::memcpy(options.eyeCatcher, XKCNO_STRUC_ID, 4);
  options.version = XKCNO_VERSION_1;
  // A negative bindType counts as zero, so its set bits cannot reach the connect options.
  options.options = context->config.bindType > 0 ? context->config.bindType : 0;
  if (options.options & kFastpathBinding) context->agentFlags |= kFastpathAgent;

  int32_t cc = 0, reason = 0;
  lpiSPFJOConnect(context->qmgrName, &local, &options, &context->connectionHandle, &cc, &reason);
  if (cc == XKCC_FAILED) {
    // Callers test the handle against -1, so a failed connect must not leave another value in it.
    context->connectionHandle = -1;
    recordQueuingFailure(context, rrcE_XKCONN_FAILED, reason, false);
    return rrcE_XKCONN_FAILED;
  }
  // A connection that already existed is not marked as made here, and the subpool step is skipped
  // for it as well.
  if (reason != XKRC_ALREADY_CONNECTED) {
    context->connectedHere = 1;
    lpiQueryHpool(context->connectionHandle, &context->subpool, &cc, &reason);
    // Without a subpool of the queue manager's, the process works on in its own.
    if (reason == 0) xcsInitialize(xcsIC_ATTACH, 0, nullptr, nullptr, &context->subpool);
  }
  return 0;
}

xecReturnCode inquireQmgr(RWRK* context, QmgrAttributes& out) {
  XKOD od = XKOD_DEFAULT;
  od.ObjectType = XKOT_Q_MGR;
  std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
  std::memset(od.ObjectQMgrName, ' ', sizeof od.ObjectQMgrName);
  int32_t hobj = -1, cc = 0, reason = 0;
  XKOPEN(context->connectionHandle, &od, kOpenInquire, &hobj, &cc, &reason);
  if (cc == XKCC_FAILED) {
    recordQueuingFailure(context, rrcE_XKOPEN_FAILED, reason, true);
    return rrcE_XKOPEN_FAILED;
  }
  // Integer selectors come back in ints and character ones in chars, each in selector order. The
  // five integers therefore match ints[0] to ints[4], and a change to this list must be followed
  // in the copies below.
  int32_t selectors[] = {XKIA_CODED_CHAR_SET_ID, XKIA_DIST_LISTS,     XKIA_CHANNEL_AUTO_DEF,
                         XKIA_CHANNEL_AUTO_DEF_EVENT, XKIA_MAX_MSG_LENGTH, XKCA_Q_MGR_NAME,
                         XKCA_CHANNEL_AUTO_DEF_EXIT};
  int32_t ints[5] = {};
  char chars[sizeof out.qmgrName + sizeof out.autoDefinitionExit];
  XKINQ(context->connectionHandle, hobj, 7, selectors, 5, ints, int32_t(sizeof chars), chars, &cc,
        &reason);
  xecReturnCode rc = 0;
  if (cc == XKCC_FAILED) {
    recordQueuingFailure(context, rrcE_XKINC_FAILED, reason, true);
    rc = rrcE_XKINC_FAILED;
  } else {
    out.ccsid = ints[0];
    out.distributionLists = ints[1];
    out.autoDefinition = ints[2];
    out.autoDefinitionEvent = ints[3];
    out.maxMsgLength = ints[4];
    // Character attributes arrive back to back without separators: the name takes bytes 0 to 47
    // and the exit bytes 48 to 175 of the 176.
    std::memcpy(out.qmgrName, chars, sizeof out.qmgrName);
    std::memcpy(out.autoDefinitionExit, chars + sizeof out.qmgrName, sizeof out.autoDefinitionExit);
  }
  // The close runs after a failed inquiry too. It overwrites cc and reason, which is why rc was
  // settled before it.
  XKCLOSE(context->connectionHandle, &hobj, XKCO_NONE, &cc, &reason);
  return rc;
}

}  // namespace xk::accept
