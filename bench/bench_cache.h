// A cluster cache of its own for a benchmark: a shared subpool under the data root with the
// cache set in it, attached by the benchmark process with force, and the way for forked reader
// processes to attach to it.
#ifndef XK_BENCH_BENCH_CACHE_H
#define XK_BENCH_BENCH_CACHE_H

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cache_internal.h"
#include "cache_layout.h"
#include "cluster_cache.h"
#include "connection.h"
#include "semaphore_anchor.h"
#include "shared_memory.h"
#include "startup.h"
#include "subpool_memory.h"
#include "subpool_sets.h"
#include "xk_config.h"

namespace bench {

inline RWRK benchContext(HSUBPOOL subpool) {
  RWRK ctx{};
  std::memcpy(ctx.errorBlock.eyeCatcher, "RERR", 4);
  ctx.subpool = subpool;
  return ctx;
}

class BenchCache {
 public:
  // Makes subpool `name` with a ready cache of `bytes` and `buckets` buckets a table.
  bool make(const char* name, uint32_t bytes, uint32_t buckets) {
    std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
    mkdir(XK_DATA_ROOT "/errors", 0750);
    std::string qm = std::string(XK_DATA_ROOT "/qmgrs/") + name;
    for (const std::string& d : {std::string(XK_DATA_ROOT "/qmgrs"), qm, qm + "/shmem",
                                 qm + "/isem", qm + "/msem", qm + "/esem", qm + "/ssem"})
      mkdir(d.c_str(), 0770);
    HSUBPOOL mini{};
    xcsInitialize(48, 0, nullptr, nullptr, &mini);
    if (xstSharedMemInitPhase1(name, 0, XK_DATA_ROOT, &q_) != 0 || xstSharedMemInitPhase2(q_) != 0 ||
        xllSemsInit(q_) != 0)
      return false;
    subpool = xk::subpoolHandle(q_);
    HSHMEMB control{};
    HMTX mutex{};
    if (xcsCreateSharedMemSet(subpool, xk::cache::kSetName, 3, bytes + 4096, bytes,
                              xstSET_ZERO | xstSET_MUTEX_FREE, &set_, &control, &mutex) != 0)
      return false;
    void* p = nullptr;
    xcsHSHMEMBtoPTRFn(&control, &p);
    header = static_cast<xk::cache::CacheHeader*>(p);
    initHeader(header, bytes, buckets);
    header->flags = xk::cache::kReady;
    ctx = benchContext(subpool);
    return rfxConnectCache(&ctx, &handle, 1) == 0;
  }
  ~BenchCache() {
    if (handle != nullptr) rfxDisconnectCache(&ctx, handle);
    if (header != nullptr) {
      xcsDisconnectSharedMem(set_);
      xcsDestroySharedMemSet(set_, 0);
    }
    if (q_ != nullptr) {
      xllSemsTerm(q_);
      xstSharedMemTermPhase1(q_);
      xstSharedMemTermPhase2(q_);
    }
  }

  HSUBPOOL subpool{};
  xk::cache::CacheHeader* header = nullptr;
  RWRK ctx{};
  void* handle = nullptr;

 private:
  XIHQ* q_ = nullptr;
  HSHMEMS set_{};
};

// In a forked child: fresh common services, attached to the subpool and the cache; null when
// that failed.
inline void* attachBenchCache(const char* name, RWRK* ctx) {
  xcsClearCS();
  HSUBPOOL mini{};
  xcsInitialize(48, 0, nullptr, nullptr, &mini);
  XIHQ* q = nullptr;
  if (ConnectToSubpoolSharedMem(name, XK_DATA_ROOT, 0, &q) != 0) return nullptr;
  *ctx = benchContext(xk::subpoolHandle(q));
  void* h = nullptr;
  return rfxConnectCache(ctx, &h, 0) == 0 ? h : nullptr;
}

// A name blank padded to a 48-byte field.
inline std::string padded48(const std::string& s) {
  std::string n = s;
  n.resize(48, ' ');
  return n;
}

// Adds live queue manager `m` ("QMm", identifier "ID.m", channel "TO.QMm") of cluster `cluster`
// (none: nullptr).
inline void addLiveQmgr(RWRK* ctx, void* h, int m, xk::cache::ClusterRecord* cluster) {
  using namespace xk::cache;
  std::vector<uint8_t> r(kClqmgrFixedLength, 0);
  auto* q = reinterpret_cast<ClqmgrRecord*>(r.data());
  std::memcpy(q->eye, "WDR ", 4);
  q->lengthWord = kClqmgrLengthWord;
  q->flags = kInUse;
  q->status = kLive;
  std::string id = std::to_string(m);
  std::memcpy(q->uuid, padded48("ID." + id).data(), 48);
  std::memcpy(q->qmgrName, padded48("QM" + id).data(), 48);
  std::memcpy(q->channel, padded48("TO.QM" + id).data(), 20);
  void* out = nullptr;
  rfxAddCLQMGR(ctx, h, 0, r.data(), cluster, &out);
}

// Adds a live local cluster queue `queue` on queue manager `m` of cluster `cluster`.
inline void addLiveQueue(RWRK* ctx, void* h, const std::string& queue, int m,
                         xk::cache::ClusterRecord* cluster) {
  using namespace xk::cache;
  ClqRecord q{};
  std::memcpy(q.eye, "WQR ", 4);
  q.lengthWord = kClqLengthWord;
  q.queueType = 1;
  q.status = kLive;
  std::memcpy(q.name, padded48(queue).data(), 48);
  std::memcpy(q.uuid, padded48("ID." + std::to_string(m)).data(), 48);
  void* out = nullptr;
  rfxAddCLQ(ctx, h, 0, &q, cluster, &out);
}

}  // namespace bench

#endif
