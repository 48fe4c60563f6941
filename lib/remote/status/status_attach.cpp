// Attaching to and detaching from the channel status table, and the table mutex as a context
// takes it.
#include <cstring>

#include "channel_context.h"
#include "connection.h"
#include "mutex_sem.h"
#include "qm_services.h"
#include "return_codes.h"
#include "shared_memory.h"
#include "status_access.h"
#include "subpool_handles.h"
#include "trace.h"
#include "transport_config.h"
#include "xkc.h"

uint8_t* StatusTable = nullptr;
HMTX hStatusSem = NULL_HMTX;

namespace {

using namespace xk::status;

constexpr uint32_t kSetClass = 3;
constexpr uint32_t kSetSlack = 512;
constexpr uint32_t kSetOptions = 12;  // control-block mutex handed back held; the set may grow
constexpr uint32_t kDefFileMutexBlock = 2;
constexpr uint32_t kBlockMutexFree = 2;
// The first entry offset is a 16-bit word; the table size a 32-bit one.
constexpr int32_t kMaxInitiators = (65535 - rriSTATUS_TABLE_HEADER_LENGTH) / rriINITIATOR_SLOT_LENGTH;
constexpr int32_t kMaxChannels = 65535;

uint32_t gUseCount = 0;  // contexts of this process attached to the table

bool isSuccess(xecReturnCode rc) { return rc == 0 || rc == xecL_W_SEM_OWNER_DIED; }

xecReturnCode tableError(RWRK* c, xecReturnCode rc) {
  rrxError(&c->errorBlock, rrcE_STATUS_TABLE_ERROR, int32_t(rc), 0, 0, nullptr, 0, nullptr, 0,
           nullptr);
  return rrcE_STATUS_TABLE_ERROR;
}

// The subpool of the context's queue manager: a context that names none asks the queue
// manager for its connection's.
xecReturnCode tableSubpool(RWRK* c, HSUBPOOL& subpool) {
  subpool = c->subpool;
  if (!xcsSameSubpool(subpool, xcsIC_SYSTEM_SUBPOOL) && !xcsSameSubpool(subpool, xcsIC_NULL_SUBPOOL))
    return 0;
  int32_t compCode = 0, reason = 0;
  lpiQueryHpool(c->connectionHandle, &subpool, &compCode, &reason);
  if (compCode == XKCC_FAILED) {
    rrxError(&c->errorBlock, rrcE_XKCONN_FAILED, reason, 0, 0, nullptr,
             int32_t(sizeof c->qmgrName), c->qmgrName, 0, nullptr);
    return rrcE_XKCONN_FAILED;
  }
  return 0;
}

// Sizes of a new table from the CHANNELS settings, bounded again here because they decide how
// much shared memory is made: false when they are out of range.
bool tableSizes(const cccChannelConfig& cfg, uint16_t& firstEntry, uint32_t& size) {
  if (cfg.maxChannels < 1 || cfg.maxChannels > kMaxChannels || cfg.maxInitiators < 1 ||
      cfg.maxInitiators > kMaxInitiators)
    return false;
  firstEntry = uint16_t(rriSTATUS_TABLE_HEADER_LENGTH + rriINITIATOR_SLOT_LENGTH * uint32_t(cfg.maxInitiators));
  size = firstEntry + rriSTATUS_ENTRY_LENGTH * uint32_t(cfg.maxChannels);
  return true;
}

xecReturnCode addressOf(const HSHMEMB& control, RSTH** header) {
  void* p = nullptr;
  xecReturnCode rc = xcsHSHMEMBtoPTRFn(&control, &p);
  *header = static_cast<RSTH*>(p);
  return rc;
}

// Connects to an existing table; the definition-file mutex is read from its header under the
// table mutex.
xecReturnCode connectTable(RWRK* c, HSUBPOOL subpool, HSHMEMS& set, RSTH** header, HMTX& mutex) {
  HSHMEMB control{};
  set = NULL_HSHMEMS;
  xecReturnCode rc = xcsConnectSharedMem(subpool, rriSTATUS_SET_NAME, kSetClass, &set, &control, &mutex);
  if (rc != 0) return rc;
  if ((rc = addressOf(control, header)) != 0) return rc;
  rc = xcsRequestMutexSem(mutex, -1);
  if (!isSuccess(rc)) return rc;
  c->defFileMutex = (*header)->defFileMutex;
  xcsReleaseMutexSem(mutex);
  return 0;
}

// Makes the table; the create hands its mutex back held, which is released once the header
// is complete.
xecReturnCode createTable(RWRK* c, HSUBPOOL subpool, HSHMEMS& set, RSTH** header, HMTX& mutex) {
  if (xecReturnCode rc = cccGetConfig(c->qmgrName, &c->config, &c->errorBlock)) return rc;
  uint16_t firstEntry = 0;
  uint32_t size = 0;
  if (!tableSizes(c->config, firstEntry, size)) {
    rrxError(&c->errorBlock, rrcE_STATUS_TABLE_ERROR, c->config.maxChannels,
             c->config.maxInitiators, 0, nullptr, 0, nullptr, 0, nullptr);
    return rrcE_STATUS_TABLE_ERROR;
  }
  HSHMEMB control{};
  set = NULL_HSHMEMS;
  xecReturnCode rc = xcsCreateSharedMemSet(subpool, rriSTATUS_SET_NAME, kSetClass, size + kSetSlack,
                                           size, kSetOptions, &set, &control, &mutex);
  if (rc != 0) return rc;
  RSTH* h = nullptr;
  HSHMEMB block{};
  HMTX defFileMutex = NULL_HMTX;
  rc = addressOf(control, &h);
  if (rc == 0) rc = xcsAllocateMemBlock(set, kDefFileMutexBlock, kBlockMutexFree, &block, &defFileMutex);
  if (rc != 0) {
    xcsReleaseMutexSem(mutex);
    xcsDestroySharedMemSet(set, 1);
    return rc;
  }
  std::memset(h, 0, firstEntry);
  std::memcpy(h->eyeCatcher, RSTH_EYECATCHER, 4);
  h->version = rriSTATUS_TABLE_VERSION;
  h->firstEntry = firstEntry;
  h->generation = rriFIRST_GENERATION;
  h->tableSize = size;
  h->maxActiveChannels = uint32_t(c->config.maxActiveChannels);
  h->endOffset = firstEntry;
  h->defFileMutex = defFileMutex;
  c->defFileMutex = defFileMutex;
  *header = h;
  xcsReleaseMutexSem(mutex);
  return 0;
}

}  // namespace

namespace xk::status {

xecReturnCode takeTableMutex(RWRK* c) {
  if (c->tableMutexHolds == 0) {
    xecReturnCode rc = xcsRequestMutexSem(c->tableMutex, -1);
    if (!isSuccess(rc)) return tableError(c, rc);
  }
  ++c->tableMutexHolds;
  return 0;
}

void giveTableMutex(RWRK* c) {
  if (c->tableMutexHolds == 0) return;
  if (--c->tableMutexHolds == 0) xcsReleaseMutexSem(c->tableMutex);
}

}  // namespace xk::status

XCS_BEGIN_C

xecReturnCode rrxAccessStatusTable(uint32_t createAllowed, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxAccessStatusTable);
  if (c->statusTable != nullptr) return trace.exit(0);
  HSUBPOOL subpool{};
  if (xecReturnCode rc = tableSubpool(c, subpool)) return trace.exit(rc);
  HSHMEMS set = NULL_HSHMEMS;
  HMTX mutex = NULL_HMTX;
  RSTH* header = nullptr;
  xecReturnCode rc;
  for (;;) {
    rc = connectTable(c, subpool, set, &header, mutex);
    if (rc != xecS_E_MEM_SET_NOT_FOUND) break;
    if (!createAllowed) return trace.exit(rrcE_NOT_FOUND);
    rc = createTable(c, subpool, set, &header, mutex);
    if (rc != xecS_E_SET_EXISTS) break;  // made by another process meanwhile: connect to it
  }
  if (rc != 0) {
    if (c->errorBlock.reason == rc) return trace.exit(rc);  // recorded by the configuration
    return trace.exit(tableError(c, rc));
  }
  c->statusTable = reinterpret_cast<uint8_t*>(header);
  c->statusSet = set;
  c->tableMutex = mutex;
  c->tableMutexHolds = 0;
  StatusTable = c->statusTable;
  hStatusSem = mutex;
  ++gUseCount;
  return trace.exit(0);
}

xecReturnCode rrxReleaseStatusTable(RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxReleaseStatusTable);
  if (c->statusTable == nullptr) return trace.exit(0);
  xcsDisconnectSharedMem(c->statusSet);
  c->statusTable = nullptr;
  c->statusSet = NULL_HSHMEMS;
  c->defFileMutex = NULL_HMTX;
  if (gUseCount > 0) --gUseCount;
  if (gUseCount == 0) {
    StatusTable = nullptr;
    hStatusSem = NULL_HMTX;
  }
  return trace.exit(0);
}

XCS_END_C
