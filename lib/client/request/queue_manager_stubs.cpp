// The client's replacements of the services that exist only beside a queue manager: handle
// pools, user adoption, the responder agent, the cluster cache, sync data, the shared status
// table, initiators and data conversion. Each does what a client needs and nothing more.
#include <cstring>
#include <utility>
#include <ctime>

#include "agent_services.h"
#include "byte_codec.h"
#include "channel_context.h"
#include "qm_services.h"
#include "return_codes.h"
#include "segment_header.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "trace.h"
#include "xkc.h"

namespace {

// Trace function numbers of the client's status entry.

void answer(int32_t* compCode, int32_t* reason, int32_t cc, int32_t rc) {
  if (compCode) *compCode = cc;
  if (reason) *reason = rc;
}

}  // namespace

XCS_BEGIN_C

void lpiQueryHpool(int32_t, HSUBPOOL*, int32_t* compCode, int32_t* reason) {
  answer(compCode, reason, XKCC_FAILED, XKRC_HCONN_ERROR);
}

uint32_t lpiGetDefaultQmgrName(char*) { return 0; }

void lpiSPIAdoptUser(int32_t, int32_t, char*, char*, int32_t, uint8_t*, int32_t, int32_t* compCode,
                     int32_t* reason) {
  answer(compCode, reason, XKCC_FAILED, XKRC_HCONN_ERROR);
}

void lpiSPIAlter(int32_t, int32_t, void*, int32_t* compCode, int32_t* reason) {
  answer(compCode, reason, XKCC_OK, XKRC_NONE);
}

// Queried only by queue-manager-side code; a client answers success with nothing.
void lpiSPIQueryUuid(int32_t, void*, int32_t* compCode, int32_t* reason);
void lpiSPIQueryOffset(int32_t, void*, int32_t* compCode, int32_t* reason);

void lpiSPIQueryUuid(int32_t, void*, int32_t* compCode, int32_t* reason) {
  answer(compCode, reason, XKCC_OK, XKRC_NONE);
}

void lpiSPIQueryOffset(int32_t, void*, int32_t* compCode, int32_t* reason) {
  answer(compCode, reason, XKCC_OK, XKRC_NONE);
}

xecReturnCode rrxResponder(const char*, CONV*, uint32_t) { return rrcE_BAD_PARAMETER; }

xecReturnCode rfxConnectCache(RWRK*, void**, uint32_t) { return rrcE_NOT_SUPPORTED; }
xecReturnCode rfxDisconnectCache(RWRK*, void*) { return rrcE_NOT_SUPPORTED; }
xecReturnCode rfxQueryCLQMGR(RWRK*, void*, uint32_t, uint32_t, uint32_t, const char*,
                             uint32_t*, void**, uint32_t, int32_t*) {
  return rrcE_NOT_SUPPORTED;
}

xecReturnCode rrxCloseSync(void*, RWRK*) { return 0; }
xecReturnCode rriOpenTransmissionQueue(RWRK*, const uint8_t*) { return rrcE_NOT_SUPPORTED; }
xecReturnCode rriReopenTransmissionQueue(RWRK*, const uint8_t*) { return rrcE_NOT_SUPPORTED; }
void rriCloseTransmissionQueue(RWRK*) {}
uint32_t rriQmgrTakesLists(RWRK*) { return 0; }
xecReturnCode rriRollback(RWRK*) { return 0; }
xecReturnCode rrxReleaseStatusTable(RWRK*) { return 0; }
xecReturnCode rriSaveChannelStatus(RWRK*, uint8_t*, uint8_t*) { return 0; }
xecReturnCode rriUpdateCacheChannel(RWRK*, const char*, uint32_t) { return 0; }
uint32_t rriCacheStatus(uint32_t) { return 0; }
xecReturnCode rriWriteChannelCommand(const char*, const char*, uint32_t, RWRK*) { return 0; }

xecReturnCode rriCheckInitiators(uint8_t** slot, uint32_t, uint32_t* sendFlag, RWRK*) {
  if (slot) *slot = nullptr;
  if (sendFlag) *sendFlag = 0;
  return 0;
}

// A client has no initiation or other queues of its own to put to.
xecReturnCode rriPutToQueue(RWRK*, const char*, XKMD*, int32_t, uint32_t, const void*) {
  return rrcE_NOT_SUPPORTED;
}

// A client's context has no queue-manager connection to ask.
xecReturnCode rrxQueryQMName(RWRK*) { return rrcE_NOT_SUPPORTED; }

// A client does not convert: a segment that would need it ends the session start or the
// security exchange. The CCSID is read the right way round for the error's insert.
xecReturnCode rriConvert(RWRK* context, uint8_t* segment, uint32_t length, uint8_t,
                         uint16_t targetCcsid, uint8_t* previousByteOrder,
                         uint16_t* previousCcsid) {
  uint16_t ccsid = 0;
  if (length >= rriTSH_OFFSET_CCSID + sizeof TSH::ccsid) {
    uint8_t* field = segment + rriTSH_OFFSET_CCSID;
    if (segment[rriTSH_OFFSET_BYTE_ORDER] != rriBYTE_ORDER_NATIVE) std::swap(field[0], field[1]);
    ccsid = xk::load_le16(field);
    if (previousByteOrder) *previousByteOrder = segment[rriTSH_OFFSET_BYTE_ORDER];
    if (previousCcsid) *previousCcsid = ccsid;
  }
  rrxError(&context->errorBlock, rrcE_INVALID_CCSID, ccsid, targetCcsid, 0, nullptr, 0, nullptr,
           0, nullptr);
  return rrcE_INVALID_CCSID;
}

// The client keeps its connection's status entry in private storage. The whole entry, spare
// bytes included, is zeroed before it is filled.
xecReturnCode rriAddStatusEntry(const uint8_t* definition, uint32_t, uint8_t** entry,
                                RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriAddStatusEntry);
  void* area = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::rriAddStatusEntry, rriCLIENT_STATUS_ENTRY_LENGTH, 0, &area);
  if (rc != 0) {
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  std::memset(area, 0, rriCLIENT_STATUS_ENTRY_LENGTH);
  RSTE* e = static_cast<RSTE*>(area);
  std::memcpy(e->eyeCatcher, RSTE_EYECATCHER, 4);
  e->version = rriSTATUS_ENTRY_VERSION;
  e->entryLength = 2244;
  e->inUse = 1;
  e->statusDataLength = uint16_t(e->entryLength - 40);
  std::memcpy(e->definition, definition, rriCHANNEL_DEFINITION_RECORD_LENGTH);
  e->state = rriSTATE_BINDING;
  e->changeTime = uint32_t(std::time(nullptr));
  *entry = static_cast<uint8_t*>(area);
  return trace.exit(0);
}

xecReturnCode rriDeleteStatusEntry(uint8_t* entry, RWRK*) {
  xk::FunctionTrace trace(xk::fn::rriDeleteStatusEntry);
  return trace.exit(xcsFreeMem(xk::component::kRemoteQueueProcessor, entry));
}

XCS_END_C
