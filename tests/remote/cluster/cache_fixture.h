// A cluster cache in a shared subpool of the test process, made as the repository process
// makes it, and the way for forked children to attach to it.
#ifndef XK_TESTS_REMOTE_CACHE_FIXTURE_H
#define XK_TESTS_REMOTE_CACHE_FIXTURE_H

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cache_internal.h"
#include "cluster_cache.h"
#include "cs/shared/subpool_fixture.h"
#include "platform/qmgr_fixture.h"
#include "semaphore_anchor.h"
#include "shared_memory.h"
#include "subpool_memory.h"

namespace xktest {

inline RWRK contextFor(HSUBPOOL subpool) {
  RWRK c{};
  std::memcpy(c.eyeCatcher, "RWRK", 4);
  std::memcpy(c.errorBlock.eyeCatcher, "RERR", 4);
  c.connectionHandle = -1;
  c.subpool = subpool;
  std::memset(c.qmgrName, ' ', sizeof(c.qmgrName));
  return c;
}

class ClusterCache : public SharedSubpool {
 protected:
  static constexpr uint32_t kCacheSize = 256 * 1024;
  void SetUp() override {
    SharedSubpool::SetUp();
    for (const char* d : {"isem", "msem", "esem", "ssem"})
      mkdir((std::string(XK_DATA_ROOT "/qmgrs/QM1/") + d).c_str(), 0770);
    ASSERT_EQ(0u, xllSemsInit(q_));
    makeCache();
  }
  // Creates the set with its header, as the repository process does, and attaches with force.
  void makeCache(uint32_t flags = xk::cache::kReady) {
    HSHMEMB control{};
    HMTX mutex{};
    ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, xk::cache::kSetName, 3, kCacheSize + 4096, kCacheSize,
                                        xstSET_ZERO | xstSET_MUTEX_FREE, &set_, &control, &mutex));
    void* p = nullptr;
    ASSERT_EQ(0u, xcsHSHMEMBtoPTRFn(&control, &p));
    header_ = static_cast<xk::cache::CacheHeader*>(p);
    initHeader(header_, kCacheSize, 7);
    header_->flags = flags;
    xk::cache::setCacheSliceForTest(20);
    ctx_ = contextFor(sp_);
    ASSERT_EQ(0u, rfxConnectCache(&ctx_, &h_, 1));
  }
  void TearDown() override {
    dropCache();
    EXPECT_EQ(0u, xllSemsTerm(q_));
    SharedSubpool::TearDown();
  }
  void dropCache() {
    if (h_ != nullptr) rfxDisconnectCache(&ctx_, h_);
    h_ = nullptr;
    xcsDisconnectSharedMem(set_);  // the cache handle's connect: a detach leaves it
    EXPECT_EQ(0u, xcsDestroySharedMemSet(set_, 0));
  }
  xk::cache::CacheHandle& handle() { return *static_cast<xk::cache::CacheHandle*>(h_); }
  std::string invariants() { return xk::cache::checkStore(handle()); }

  HSHMEMS set_{};
  xk::cache::CacheHeader* header_ = nullptr;
  RWRK ctx_{};
  void* h_ = nullptr;
};

// The cache of a repository process: a running queue manager QMR whose connection owns the
// cache through its repository queue.
class RepositoryCache : public ClusterCache {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("create QMR", &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("start QMR", &out)) << out;
    daemon_ = pid_t(std::stol(out));
    ClusterCache::SetUp();
    if (HasFatalFailure()) return;
    conn_.emplace();
    ctx_.connectionHandle = conn_->h;
    ASSERT_NE(-1, conn_->h);
    ASSERT_EQ(0u, rfxOwnCache(&ctx_, h_));
  }
  void TearDown() override {
    ClusterCache::TearDown();
    conn_.reset();
    if (daemon_ > 1) qmtest::xkqm("stop QMR");
  }
  // The data of the repository queue's messages with this correlation identifier, in order.
  // (A second connect of this thread would share the handle: this one is used.)
  std::vector<std::string> repository(const char* correl) {
    qmtest::Conn& c = *conn_;
    int32_t hobj = c.open("SYSTEM.CLUSTER.REPOSITORY.QUEUE", XKOO_BROWSE);
    std::vector<std::string> out;
    std::vector<char> buffer(1 << 20);
    for (int32_t option = XKGMO_BROWSE_FIRST;; option = XKGMO_BROWSE_NEXT) {
      XKMD md = XKMD_DEFAULT;
      std::memcpy(md.correlationId, correl, 24);
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.options = option;
      int32_t length = 0;
      qmtest::Rc r;
      XKGET(c.h, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &r.cc, &r.reason);
      if (r.cc != 0) break;
      out.emplace_back(buffer.data(), size_t(length));
    }
    c.close(hobj);
    return out;
  }
  // A new cache owned by this process, as after a restart of the repository process.
  void rebuild() {
    dropCache();
    makeCache(0);
    ctx_.connectionHandle = conn_->h;
    ASSERT_EQ(0u, rfxOwnCache(&ctx_, h_)) << ctx_.errorBlock.arith1;
  }
  pid_t daemon_ = -1;
  std::optional<qmtest::Conn> conn_;
};

// In a forked child: attaches to the test's subpool and to the cache.
inline void* attachInChild(RWRK* ctx) {
  XIHQ* q = nullptr;
  CHILD_CHECK(ConnectToSubpoolSharedMem(kSubpool, XK_DATA_ROOT, 0, &q) == 0);
  *ctx = contextFor(xk::subpoolHandle(q));
  xk::cache::setCacheSliceForTest(20);
  void* h = nullptr;
  CHILD_CHECK(rfxConnectCache(ctx, &h, 0) == 0);
  return h;
}

// Waits until the child stopped itself at a park point; false when it ended instead.
inline bool parked(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, WUNTRACED) < 0) {
  }
  return WIFSTOPPED(status);
}

}  // namespace xktest

#endif
