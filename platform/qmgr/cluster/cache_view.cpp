// The caches of the queue managers this process puts to. Each is attached the first time a
// queue name is looked up in it; a queue manager whose repository process has not made its
// cache yet is asked again at the next look-up.
#include "cache_view.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "cache_access.h"
#include "cluster_cache.h"
#include "names.h"
#include "startup.h"
#include "workload_server.h"
#include "xkm.h"

namespace xkqm::cluster {
namespace {

std::map<std::string, CacheView> gViews;
pid_t gViewsOwner = 0;  // a child of fork attaches for itself

bool severe(xecReturnCode rc) { return (rc >> 24) >= 0x20; }

// Every thread that uses the cache is a user of the queue manager's subpool.
bool joinSubpool(const std::string& qmgr, HSUBPOOL subpool) {
  thread_local pid_t joinedIn = 0;
  thread_local std::set<std::string> joined;
  if (joinedIn != getpid()) {
    joined.clear();
    joinedIn = getpid();
  }
  if (joined.count(qmgr) != 0) return true;
  if (severe(xcsInitialize(0x40, 0, nullptr, nullptr, &subpool))) return false;
  joined.insert(qmgr);
  return true;
}

}  // namespace

CacheView* viewFor(int32_t hconn, const char* qmgr) {
  if (gViewsOwner != getpid()) {
    gViews.clear();
    gViewsOwner = getpid();
  }
  CacheView& v = gViews[qmgr];
  v.context.connectionHandle = hconn;
  v.context.errorBlock.reason = 0;
  HSUBPOOL subpool{};
  int32_t cc = 0;
  int32_t reason = 0;
  lpiQueryHpool(hconn, &subpool, &cc, &reason);
  if (cc == XKCC_FAILED || !joinSubpool(qmgr, subpool)) return nullptr;
  if (v.cache != nullptr) return &v;
  std::memcpy(v.context.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(v.context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  v.context.subpool = subpool;
  padded(v.context.qmgrName, sizeof(v.context.qmgrName), qmgr);
  if (rfxConnectCache(&v.context, &v.cache, 0) != 0) {
    v.cache = nullptr;
    return nullptr;
  }
  v.exit = xkwlm::readExitSettings(qmgrPath(qmgr) + "/qm.ini");
  return &v;
}

bool exitContext(CacheView& v, uint8_t* userArea, RFXWLMCTX& out, bool& loadFailed) {
  loadFailed = false;
  if (v.exit.module.empty()) return false;
  // The workload server makes the control block; until it has, no exit is called.
  if (v.control == nullptr && xkwlm::connectControl(v.context.subpool, &v.control, &v.controlSet) != 0) {
    v.control = nullptr;
    return false;
  }
  if (v.exit.fast && v.entry == nullptr) {
    std::string why;
    if ((v.entry = xkwlm::loadExit(v.exit, &why)) == nullptr) {
      loadFailed = true;
      return false;
    }
  }
  out = RFXWLMCTX{v.exit.fast ? v.entry : nullptr, v.control,
                  static_cast<xk::cache::CacheHandle*>(v.cache)->header, userArea};
  return true;
}

}  // namespace xkqm::cluster
