// The repository process: it makes the cache set in the queue manager's shared subpool (a
// dead owner's set is destroyed and made again), attaches with force, owns the cache, restores
// it from the repository queue and marks it ready only when the restore succeeded; then it
// applies the requests of `xkqm cluster` from the cluster command queue, each in a unit of work
// with the get of its request, until the queue manager quiesces or stops. Its end writes the
// last checkpoint, which `xkqm stop` waits for before the daemon refuses calls.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache_layout.h"
#include "cluster_cache.h"
#include "channel_context.h"
#include "cluster_request.h"
#include "connection.h"
#include "error_block.h"
#include "names.h"
#include "return_codes.h"
#include "shared_records.h"
#include "repository.h"
#include "repository_lock.h"
#include "shared_memory.h"
#include "startup.h"
#include "xkm.h"
#include "xkrc.h"

namespace xkrep {
namespace {

using namespace xk::cache;

constexpr uint32_t kRequestBuffer = 256 * 1024;

int complain(const std::string& text) {
  std::fprintf(stderr, "runxkrep: %s\n", text.c_str());
  return 2;
}

xecReturnCode makeSet(HSUBPOOL subpool, const CacheSettings& s, HSHMEMS* set,
                      CacheHeader** header) {
  HSHMEMB control = NULL_HSHMEMB;
  HMTX mutex{};
  HSHMEMS old = NULL_HSHMEMS;
  xecReturnCode rc = xcsConnectSharedMem(subpool, kSetName, 3, &old, &control, &mutex);
  if (rc == 0 || rc == 0x10806085u) xcsDestroySharedMemSet(old, 0);  // a dead owner's set
  rc = xcsCreateSharedMemSet(subpool, kSetName, 3, s.cacheBytes + 4096, s.cacheBytes,
                             xstSET_ZERO | xstSET_MUTEX_FREE, set, &control, &mutex);
  if (rc != 0) return rc;
  void* p = nullptr;
  rc = xcsHSHMEMBtoPTRFn(&control, &p);
  if (rc != 0) return rc;
  *header = static_cast<CacheHeader*>(p);
  initHeader(*header, s.cacheBytes, s.buckets);
  return 0;
}

// The record length of an image, from its eye-catcher and length words; 0 when unknown or
// when the bytes do not hold it.
uint32_t imageLength(const uint8_t* p, size_t n) {
  if (n < 12) return 0;
  uint32_t length = 0;
  if (std::memcmp(p, "WQR ", 4) == 0) {
    length = sizeof(ClqRecord);
  } else if (std::memcmp(p, "WDR ", 4) == 0 && n >= kClqmgrFixedLength) {
    uint32_t exits;
    std::memcpy(&exits, p + kExitListsLengthAt, 4);
    length = exits <= kMaxExitListsLength ? kClqmgrFixedLength + exits : 0;
  } else if (std::memcmp(p, "RFSB", 4) == 0) {
    std::memcpy(&length, p + 8, 4);
    if (length < sizeof(ClsubRecord)) length = 0;
  }
  return length <= n ? length : 0;
}

xecReturnCode applyChange(RWRK* ctx, void* h, bool add, uint32_t options, const uint8_t* body,
                          size_t n) {
  uint32_t length = imageLength(body, n);
  if (length == 0) return rrcE_REPOSITORY_ERROR;
  // Aligned copies: the cache reads the records by their words.
  std::vector<uint32_t> record((length + 3) / 4);
  std::memcpy(record.data(), body, length);
  std::vector<uint32_t> cluster(sizeof(ClusterRecord) / 4);
  bool withCluster = n - length >= sizeof(ClusterRecord);
  if (withCluster) std::memcpy(cluster.data(), body + length, sizeof(ClusterRecord));
  void* c = withCluster ? cluster.data() : nullptr;
  void* result = nullptr;
  if (std::memcmp(body, "WQR ", 4) == 0)
    return add ? rfxAddCLQ(ctx, h, options, record.data(), c, &result)
               : rfxDeleteCLQ(ctx, h, options, record.data(), c, &result);
  if (std::memcmp(body, "WDR ", 4) == 0)
    return add ? rfxAddCLQMGR(ctx, h, options, record.data(), c, &result)
               : rfxDeleteCLQMGR(ctx, h, options | 0x10, record.data(), c, &result);
  return add ? rfxAddCLSUB(ctx, h, options, record.data(), &result)
             : rfxDeleteCLSUB(ctx, h, options, record.data());
}

xecReturnCode apply(RWRK* ctx, void* h, const uint8_t* m, size_t n) {
  xkqm::ClusterRequestHead head;
  if (n < sizeof(head)) return rrcE_REPOSITORY_ERROR;
  std::memcpy(&head, m, sizeof(head));
  if (std::memcmp(head.eye, xkqm::kClusterRequestEye, 4) != 0) return rrcE_REPOSITORY_ERROR;
  const uint8_t* body = m + sizeof(head);
  n -= sizeof(head);
  switch (xkqm::ClusterVerb(head.verb)) {
    case xkqm::ClusterVerb::add: return applyChange(ctx, h, true, head.options, body, n);
    case xkqm::ClusterVerb::remove: return applyChange(ctx, h, false, head.options, body, n);
    case xkqm::ClusterVerb::checkpoint: return rfiHardenCache(ctx, h);
    case xkqm::ClusterVerb::collect: return rfxCheckRegister(ctx, h);
  }
  return rrcE_REPOSITORY_ERROR;
}

void report(RWRK* ctx, const char* what, xecReturnCode rc) {
  std::fprintf(stderr, "runxkrep: %s: %08X (%d, %d)\n", what, unsigned(rc),
               int(ctx->errorBlock.arith1), int(ctx->errorBlock.arith2));
  rrxReportError(ctx->subpool, &ctx->errorBlock, rrxDEST_ERROR_LOG);
}

// Applies requests until the queue manager stops or quiesces.
void serve(RWRK* ctx, void* h) {
  XKOD od = XKOD_DEFAULT;
  xkqm::padded(od.ObjectName, sizeof(od.ObjectName), xkqm::kClusterCommandQueue);
  int32_t hobj = -1;
  int32_t cc = 0;
  int32_t reason = 0;
  XKOPEN(ctx->connectionHandle, &od, XKOO_INPUT_SHARED | XKOO_FAIL_IF_QUIESCING, &hobj, &cc,
         &reason);
  if (cc == XKCC_FAILED) return (void)complain("the cluster command queue cannot be opened");
  std::vector<uint8_t> buffer(kRequestBuffer);
  bool parkBeforeCommit = std::getenv("XKREP_PARK_BEFORE_COMMIT") != nullptr;  // tests only
  for (;;) {
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = XKGMO_WAIT | XKGMO_SYNCPOINT | XKGMO_FAIL_IF_QUIESCING |
                  XKGMO_ACCEPT_TRUNCATED_MSG;
    gmo.waitInterval = XKWI_UNLIMITED;
    int32_t length = 0;
    XKGET(ctx->connectionHandle, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length,
          &cc, &reason);
    if (cc == XKCC_FAILED) break;
    ctx->errorBlock.reason = 0;
    xecReturnCode rc = cc == XKCC_OK ? apply(ctx, h, buffer.data(), size_t(length))
                                     : rrcE_REPOSITORY_ERROR;  // cut short: not a request
    if (rc != 0) report(ctx, "a request failed", rc);
    if (parkBeforeCommit) raise(SIGSTOP);
    XKCMIT(ctx->connectionHandle, &cc, &reason);
  }
  XKCLOSE(ctx->connectionHandle, &hobj, 0, &cc, &reason);
}

}  // namespace

int runRepository(const std::string& qmgr) {
  if (!xkqm::lockRepository(qmgr)) return complain("another repository process runs for " + qmgr);
  char name[48];
  xkqm::padded(name, sizeof(name), qmgr);
  int32_t hconn = -1;
  int32_t cc = 0;
  int32_t reason = 0;
  zrtXKCONN(name, &hconn, &cc, &reason);
  if (cc == XKCC_FAILED) return complain("cannot connect to " + qmgr + ": " + std::to_string(reason));
  HSUBPOOL subpool{};
  lpiQueryHpool(hconn, &subpool, &cc, &reason);
  if (cc == XKCC_FAILED)
    return complain("the queue manager has no shared subpool: " + std::to_string(reason));
  if (xecReturnCode rc = xcsInitialize(0x40, 0, nullptr, nullptr, &subpool); (rc >> 24) >= 0x20)
    return complain("the shared subpool cannot be attached: " + std::to_string(rc));
  CacheSettings settings = readSettings(xkqm::qmgrPath(qmgr) + "/qm.ini");
  HSHMEMS set = NULL_HSHMEMS;
  CacheHeader* header = nullptr;
  if (xecReturnCode rc = makeSet(subpool, settings, &set, &header); rc != 0)
    return complain("the cache cannot be made: " + std::to_string(rc));
  RWRK ctx{};
  std::memcpy(ctx.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(ctx.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  ctx.connectionHandle = hconn;
  ctx.subpool = subpool;
  std::memcpy(ctx.qmgrName, name, sizeof(name));
  void* h = nullptr;
  xecReturnCode rc = rfxConnectCache(&ctx, &h, 1);
  // A killed predecessor's exclusive open goes when the queue manager sees its connection end.
  for (int i = 0; h != nullptr && i < 100; ++i) {
    ctx.errorBlock.reason = 0;
    rc = rfxOwnCache(&ctx, h);
    if (rc == 0 || ctx.errorBlock.arith1 != XKRC_OBJECT_IN_USE) break;
    usleep(100000);
  }
  if (rc != 0) {
    report(&ctx, "the cache cannot be owned", rc);
    xcsDestroySharedMemSet(set, 0);
    return 2;
  }
  rc = rfiRestoreCache(&ctx, h);
  if (rc == 0)
    std::atomic_ref<uint32_t>(header->flags).fetch_or(kReady, std::memory_order_seq_cst);
  else
    report(&ctx, "the cache was not restored", rc);
  std::printf("%d\n", int(getpid()));
  std::fflush(stdout);
  serve(&ctx, h);
  rfxDestroyCache(&ctx, h);
  XKDISC(&hconn, &cc, &reason);
  return 0;
}

}  // namespace xkrep
