// Look-up of a channel definition into allocated storage, and the automatic definition of a
// missing receiver or server-connection channel from its model "SYSTEM.AUTO.RECEIVER" or
// "SYSTEM.AUTO.SVRCONN", which is itself created when missing.
#include <cstring>
#include <string>

#include "chad_exit.h"
#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_record.h"
#include "channel_event.h"
#include "conversation.h"
#include "datetime.h"
#include "return_codes.h"
#include "storage.h"
#include "trace.h"

namespace {

using xk::wire::ChannelDefinition;

constexpr uint32_t kFirstBufferLength = 2288;
constexpr char kAutoDefined[] = "Auto-defined by";
constexpr size_t kAutoDefinedLength = sizeof kAutoDefined - 1;  // 15
constexpr size_t kIdentityAt = 16, kIdentityLength = 28;
constexpr size_t kStampArea = 44, kDateAt = 45, kTimeAt = 56;

void clearRecordedError(RWRK* context) { context->errorBlock.reason = 0; }

// Reads into storage of the length the definition needs.
xecReturnCode readAllocated(RCHN* h, const char* name, uint8_t** out, RWRK* context) {
  *out = nullptr;
  uint32_t size = kFirstBufferLength;
  for (;;) {
    void* p = nullptr;
    xecReturnCode rc = xcsGetMem(xk::fn::rriGetChannelDef, size, 0, &p);
    if (rc != 0) {
      rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
      return rc;
    }
    uint16_t length = uint16_t(size);
    rc = rrxReadChannelDef(h, name, 0, &length, static_cast<uint8_t*>(p), context);
    if (rc == rrcW_TRUNCATED && length > size) {
      xcsFreeMem(xk::component::kRemoteQueueProcessor, p);
      size = length;
      continue;
    }
    if (rc == 0 || rc == rrcW_TRUNCATED) {
      *out = static_cast<uint8_t*>(p);
      return 0;
    }
    xcsFreeMem(xk::component::kRemoteQueueProcessor, p);
    return rc;
  }
}

void padded(char* field, size_t width, const char* text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text, strnlen(text, width));
}

// The model definition, created from the auto-definition record when it is missing.
xecReturnCode readModel(RCHN* h, int32_t type, uint8_t** model, RWRK* context) {
  char name[xk::kChannelNameLength];
  padded(name, sizeof name, type == XKCHT_RECEIVER ? "SYSTEM.AUTO.RECEIVER" : "SYSTEM.AUTO.SVRCONN");
  for (int attempt = 0;; ++attempt) {
    clearRecordedError(context);
    xecReturnCode rc = readAllocated(h, name, model, context);
    if (rc != rrcE_CHANNEL_NOT_FOUND || attempt > 0) return rc;
    clearRecordedError(context);
    uint8_t record[xk::kChannelDefBufferLength];
    xk::autoDefinitionRecord(record);
    ChannelDefinition d;
    std::memcpy(&d, record, sizeof d);
    d.ChannelType = type;
    std::memcpy(d.ChannelName, name, sizeof name);
    std::memcpy(d.Description, kAutoDefined, kAutoDefinedLength);
    std::memcpy(record, &d, sizeof d);
    // A model another agent wrote since the look-up is read like one found at once.
    xecReturnCode wrc = rrxWriteChannelDef(h, record, context);
    if (wrc != 0 && wrc != rrcE_ALREADY_EXISTS) return wrc;
  }
}

// Who asked: the partner queue manager of a receiver from protocol level 4, else the partner
// address the conversation holds.
std::string partnerIdentity(const rriAutoDefRequest& request, const RWRK* context) {
  if (request.channelType == XKCHT_RECEIVER && request.protocolLevel >= 4)
    return std::string(request.partnerQMgrName, sizeof request.partnerQMgrName);
  const RSES* session = context->session;
  if (session == nullptr || session->conversation == nullptr) return std::string();
  const char* address = session->conversation->partnerAddress;
  return std::string(address, strnlen(address, sizeof session->conversation->partnerAddress));
}

bool allBlank(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] != ' ') return false;
  return true;
}

void describe(ChannelDefinition& d, const rriAutoDefRequest& request, const RWRK* context) {
  if (std::memcmp(d.Description, kAutoDefined, kAutoDefinedLength) == 0 &&
      allBlank(d.Description + kAutoDefinedLength, kStampArea - kAutoDefinedLength)) {
    std::string who = partnerIdentity(request, context);
    std::memset(d.Description + kAutoDefinedLength, ' ', kIdentityLength);
    std::memcpy(d.Description + kIdentityAt, who.data(), std::min(who.size(), kIdentityLength));
  }
  char date[12], time[8];
  if (allBlank(d.Description + kStampArea, sizeof d.Description - kStampArea) &&
      xcsQueryDateTime(xcsZONE_LOCAL, date, time) == 0) {
    std::memcpy(d.Description + kDateAt, date, sizeof date);
    std::memcpy(d.Description + kTimeAt, time, sizeof time);
  }
}

// The auto-definition exit may change the new definition or veto it.
xecReturnCode runExit(const rriAutoDefRequest& request, uint8_t** definition,
                      const char* channelName, RWRK* context) {
  RXEN entry;
  if (rriInitChadExit(request.exitName, &entry, *definition, context) != 0) {
    rrxError(&context->errorBlock, rrcE_CHAD_EXIT_NOT_LOADED, 0, 0,
             int32_t(xk::kChannelNameLength), channelName, int32_t(sizeof request.exitName),
             request.exitName, 0, nullptr);
    return rrcE_CHAD_EXIT_NOT_LOADED;
  }
  xecReturnCode rc = rriCallChadExit(request.exitName, &entry, definition, context);
  rriTermChadExit(request.exitName, &entry, *definition, context);
  return rc;
}

// Only receivers and server connections with a name are defined automatically.
bool definable(const char* channelName, const rriAutoDefRequest& request) {
  return channelName[0] != ' ' &&
         (request.channelType == XKCHT_RECEIVER || request.channelType == XKCHT_SVRCONN);
}

// Makes the definition of the wanted channel from its model and writes it.
xecReturnCode autoDefine(RCHN* h, const char* channelName, const rriAutoDefRequest& request,
                         uint8_t** definition, RWRK* context) {
  if (!definable(channelName, request)) return rrcE_CHANNEL_NOT_FOUND;
  if (xecReturnCode rc = readModel(h, request.channelType, definition, context)) return rc;
  clearRecordedError(context);
  ChannelDefinition d;
  std::memcpy(&d, *definition, sizeof d);
  std::memcpy(d.ChannelName, channelName, sizeof d.ChannelName);
  d.SeqNumberWrap = request.seqNumberWrap;
  if (request.exitName[0] != ' ' && request.exitName[0] != '\0') {
    std::memcpy(*definition, &d, sizeof d);
    if (xecReturnCode rc = runExit(request, definition, channelName, context)) return rc;
    std::memcpy(&d, *definition, sizeof d);
  }
  describe(d, request, context);
  std::memcpy(*definition, &d, sizeof d);
  if (xecReturnCode rc = rrxWriteChannelDef(h, *definition, context)) return rc;
  if (channelName[0] != '\0') {
    rrxError(&context->errorBlock, rrcI_CHAD_OK, 0, 0, int32_t(sizeof d.ChannelName), channelName,
             0, nullptr, 0, nullptr);
    rrxReportError(context->subpool, &context->errorBlock, 0);
  }
  return 0;
}

}  // namespace

extern "C" xecReturnCode rriGetChannelDef(RCHN* h, const char* channelName, uint32_t,
                                          const rriAutoDefRequest* request,
                                          uint8_t** definition, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriGetChannelDef);
  xecReturnCode rc = readAllocated(h, channelName, definition, context);
  if (rc != rrcE_CHANNEL_NOT_FOUND || request == nullptr) return trace.exit(rc);
  rc = autoDefine(h, channelName, *request, definition, context);
  if (rc == rrcE_ALREADY_EXISTS) {
    // Another agent defined the channel between the look-up and the write: its definition
    // stands, and the definition event was that agent's.
    xcsFreeMem(xk::component::kRemoteQueueProcessor, *definition);
    return trace.exit(readAllocated(h, channelName, definition, context));
  }
  if (rc != 0 && *definition != nullptr) {
    xcsFreeMem(xk::component::kRemoteQueueProcessor, *definition);
    *definition = nullptr;
  }
  if (definable(channelName, *request) && request->eventFlag) {
    rriEvent(rc == 0 ? rriEVENT_AUTO_DEF_OK : rriEVENT_AUTO_DEF_ERROR, request->channelType,
             channelName, nullptr, context, nullptr);
  }
  return trace.exit(rc);
}
