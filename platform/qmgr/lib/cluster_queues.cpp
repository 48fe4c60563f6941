// Cluster queues: the handles this library gives for them, the module of the cluster path it
// loads for them, and their opens, puts and closes.
#include "cluster_queues.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client_connection.h"
#include "cluster_path.h"
#include "names.h"
#include "open_options.h"
#include "queue_calls.h"
#include "repository_lock.h"
#include "xk_config.h"

namespace xkqm {
namespace {

// Cluster queues' handles lie above any the daemon gives a connection.
constexpr int32_t kFirstClusterHandle = 0x40000000;

struct ClusterHandle {
  // Handles are numbered for the whole process, so handleOf() compares this to turn away a handle
  // used with another connection.
  int32_t hconn = -1;
  std::string qmgr;
  char queue[48];
  char alternateUser[XK_USER_ID_LENGTH];
  int32_t options = 0;
  bool bound = false;          // chosen at the open, for every put
  ClusterChoice choice{};      // the bound choice
  // The daemon's handles of the destinations chosen so far: "" the local queue, else the
  // queue manager and channel of the instance.
  std::map<std::string, int32_t> destinations;
};

std::mutex gHandlesMutex;
// Callers keep their own shared pointer after the lock is released, so erasing an entry does not
// free a handle that a put is still using.
std::map<int32_t, std::shared_ptr<ClusterHandle>> gHandles;
int32_t gNextHandle = kFirstClusterHandle;

const ClusterPath* clusterPath() {
  // The load runs once per process and its outcome is kept, a failure included: a module that
  // could not be loaded is not tried again. It is never unloaded, so the pointers into it stay
  // good.
  static const ClusterPath* const path = []() -> const ClusterPath* {
    void* module = dlopen((std::string(XK_LIB_DIR "/") + kClusterModule).c_str(),
                          RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    auto entry = reinterpret_cast<const ClusterPath* (*)()>(dlsym(module, "xkmClusterPath"));
    return entry != nullptr ? entry() : nullptr;
  }();
  return path;
}

std::shared_ptr<ClusterHandle> handleOf(int32_t hconn, int32_t hobj) {
  std::lock_guard lock(gHandlesMutex);
  auto it = gHandles.find(hobj);
  return it != gHandles.end() && it->second->hconn == hconn ? it->second : nullptr;
}

void setResult(int32_t* compCode, int32_t* reason, int32_t cc, int32_t rc) {
  *compCode = cc;
  *reason = rc;
}

std::string destinationKey(const ClusterChoice& c) {
  // Fixed widths keep the two names apart without a separator. The same queue manager reached over
  // two channels gives two keys, and so two daemon handles.
  return c.local ? std::string() : std::string(c.qmgrName, 48) + std::string(c.channelName, 20);
}

// The daemon's handle of the chosen destination, opened on first need: 0 or the open's reason.
int32_t destinationHandle(ClusterHandle& h, const ClusterChoice& c, int32_t& hobj) {
  std::string key = destinationKey(c);
  if (auto it = h.destinations.find(key); it != h.destinations.end()) {
    hobj = it->second;
    return XKRC_NONE;
  }
  // A fresh descriptor is used for the open, so what the daemon fills in does not reach the
  // caller's.
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, h.queue, 48);
  std::memcpy(od.AlternateUserId, h.alternateUser, sizeof(od.AlternateUserId));
  int32_t cc = 0;
  int32_t reason = 0;
  if (c.local) {
    openObject(h.hconn, &od, h.options, &hobj, &cc, &reason);
  } else {
    std::memcpy(od.ObjectQMgrName, c.qmgrName, 48);
    char correl[24];
    // The channel name is shorter than the field, so the rest of the 24 bytes stays blank.
    std::memset(correl, ' ', sizeof(correl));
    std::memcpy(correl, c.channelName, sizeof(c.channelName));
    const Via via{kClusterTransmitQueue, correl};
    openObject(h.hconn, &od, h.options, &hobj, &cc, &reason, &via);
  }
  // A failed open is not remembered, so the next put to that destination tries it again.
  if (cc == XKCC_FAILED) return reason;
  h.destinations.emplace(key, hobj);
  return XKRC_NONE;
}

void closeDestinations(ClusterHandle& h, int32_t* compCode, int32_t* reason) {
  setResult(compCode, reason, XKCC_OK, XKRC_NONE);
  for (auto& [key, hobj] : h.destinations) {
    int32_t cc = 0;
    int32_t rc = 0;
    closeObject(h.hconn, &hobj, XKCO_NONE, &cc, &rc);
    // The first failure is the one reported, but the loop goes on so that the other destinations
    // are closed too.
    if (cc == XKCC_FAILED && *compCode != XKCC_FAILED) setResult(compCode, reason, cc, rc);
  }
  h.destinations.clear();
}

}  // namespace

// openClusterQueue and put1ClusterQueue use clusterPath() without testing it for null, so they
// rely on this having returned true first.
bool clusterCandidate(int32_t hconn, const XKOD* od, int32_t options, std::string& qmgr) {
  if (od == nullptr || std::memcmp(od->EyeCatcher, XKOD_STRUC_ID, 4) != 0 ||
      od->ObjectType != XKOT_Q || !trimmed(od->ObjectQMgrName, 48).empty() ||
      (od->Version >= XKOD_VERSION_2 && od->RecsPresent != 0))
    return false;
  // One option outside the output-only set is enough to refuse: an open for output and input
  // together stays an ordinary open.
  if (!(options & XKOO_OUTPUT) || (options & ~kOutputOnlyOptions)) return false;
  // The order matters: connectionQmgr fills in the name that repositoryEverRan needs, and the
  // module is loaded only for a queue manager that passes both.
  return connectionQmgr(hconn, qmgr) && repositoryEverRan(qmgr) && clusterPath() != nullptr;
}

void openClusterQueue(int32_t hconn, const std::string& qmgr, XKOD* od, int32_t options,
                      int32_t* hobj, int32_t* compCode, int32_t* reason) {
  // compCode, reason and hobj come in holding the daemon's answer to the ordinary open. The early
  // returns below leave that answer as the caller's result.
  const bool opened = *compCode != XKCC_FAILED;
  if (!opened && *reason != XKRC_UNKNOWN_OBJECT_NAME) return;
  const ClusterPath* path = clusterPath();
  ClusterInstances found;
  if (!path->instances(hconn, qmgr.c_str(), od->ObjectName, &found) || found.count == 0) return;
  // A local queue that the cluster does not know as this queue manager's stays a local queue.
  if (opened && !found.local) return;
  auto h = std::make_shared<ClusterHandle>();
  h->hconn = hconn;
  h->qmgr = qmgr;
  std::memcpy(h->queue, od->ObjectName, 48);
  std::memcpy(h->alternateUser, od->AlternateUserId, sizeof(h->alternateUser));
  h->options = options;
  // Binding on open wins if both options are set; with neither, the queue's own default decides.
  // For example, no bind option and bindNotFixed false gives a bound handle.
  h->bound = (options & XKOO_BIND_ON_OPEN) ||
             (!(options & XKOO_BIND_NOT_FIXED) && !found.bindNotFixed);
  // The handle the daemon has already opened goes in under the local key, so a local choice reuses
  // it and closeDestinations() closes it with the rest.
  if (opened) h->destinations.emplace(std::string(), *hobj);
  if (h->bound) {
    int32_t bound = 0;
    // There is no message yet at the open, so the choice is made without descriptor or data.
    int32_t rc = path->choose(hconn, qmgr.c_str(), h->queue, nullptr, 0, nullptr, &h->choice);
    if (rc == XKRC_NONE) rc = destinationHandle(*h, h->choice, bound);
    if (rc != XKRC_NONE) {
      int32_t cc = 0;
      int32_t ignored = 0;
      // This also closes the local handle taken over above. Its own result is dropped so that the
      // caller sees why the choice or the open failed.
      closeDestinations(*h, &cc, &ignored);
      return setResult(compCode, reason, XKCC_FAILED, rc);
    }
    // Only a bound handle has a settled queue manager to report; an unbound one chooses again at
    // each put.
    std::memcpy(od->ObjectQMgrName, h->choice.qmgrName, 48);
  }
  // The lock is needed only from here, since no other thread can find the handle before it is in
  // the table.
  std::lock_guard lock(gHandlesMutex);
  *hobj = gNextHandle++;
  gHandles.emplace(*hobj, std::move(h));
  setResult(compCode, reason, XKCC_OK, XKRC_NONE);
}

bool isClusterHandle(int32_t hobj) {
  std::lock_guard lock(gHandlesMutex);
  return gHandles.count(hobj) != 0;
}

int32_t clusterHandleRefusal(int32_t hconn, int32_t hobj, int32_t reason) {
  return handleOf(hconn, hobj) != nullptr ? reason : XKRC_HOBJ_ERROR;
}

void putClusterQueue(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                     void* buffer, int32_t* compCode, int32_t* reason) {
  std::shared_ptr<ClusterHandle> h = handleOf(hconn, hobj);
  if (h == nullptr) return setResult(compCode, reason, XKCC_FAILED, XKRC_HOBJ_ERROR);
  // Checked before the choice, so that a bad call neither runs the choice nor opens a destination.
  if (int32_t bad = checkPut(md, pmo, bufferLength, buffer))
    return setResult(compCode, reason, XKCC_FAILED, bad);
  const ClusterPath* path = clusterPath();
  ClusterChoice choice = h->choice;
  if (!h->bound) {
    // The exit sees the whole descriptor, whatever version the caller's is.
    XKMD full = fullDescriptor(md);
    int32_t rc = path->choose(hconn, h->qmgr.c_str(), h->queue, &full, bufferLength, buffer,
                              &choice);
    if (rc != XKRC_NONE) return setResult(compCode, reason, XKCC_FAILED, rc);
  }
  int32_t target = -1;
  if (int32_t rc = destinationHandle(*h, choice, target))
    return setResult(compCode, reason, XKCC_FAILED, rc);
  putMessage(hconn, target, md, pmo, bufferLength, buffer, compCode, reason);
  // The channel is started only after the daemon has accepted the message, and a local destination
  // needs none.
  if (*compCode != XKCC_FAILED && !choice.local)
    path->startIdleChannel(hconn, h->qmgr.c_str(), choice.channelName);
}

void closeClusterQueue(int32_t hconn, int32_t* hobj, int32_t options, int32_t* compCode,
                       int32_t* reason) {
  std::shared_ptr<ClusterHandle> h = handleOf(hconn, *hobj);
  if (h == nullptr) return setResult(compCode, reason, XKCC_FAILED, XKRC_HOBJ_ERROR);
  // A cluster queue is no dynamic queue: a close that would delete it fails, the handle stays.
  if (options != XKCO_NONE)
    return setResult(compCode, reason, XKCC_FAILED,
                     options == XKCO_DELETE || options == XKCO_DELETE_PURGE
                         ? XKRC_OPTION_NOT_VALID_FOR_TYPE
                         : XKRC_OPTIONS_ERROR);
  {
    std::lock_guard lock(gHandlesMutex);
    // Erased first, so that no new call finds the handle while its destinations are closing; `h`
    // keeps it alive until the end.
    gHandles.erase(*hobj);
  }
  closeDestinations(*h, compCode, reason);
  *hobj = -1;
}

bool put1ClusterQueue(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                      void* buffer, int32_t* compCode, int32_t* reason) {
  std::string qmgr;
  // The options are read from this structure next, so it must be present and valid; otherwise the
  // call is left to the ordinary path.
  if (pmo == nullptr || std::memcmp(pmo->eyeCatcher, XKPMO_STRUC_ID, 4) != 0) return false;
  // Not fixing the binding puts off the choice until the put, when the message is at hand,
  // whatever the queue's default is.
  const int32_t options = put1OpenOptions(pmo->options) | XKOO_BIND_NOT_FIXED;
  if (!clusterCandidate(hconn, od, options, qmgr)) return false;
  ClusterInstances found;
  if (!clusterPath()->instances(hconn, qmgr.c_str(), od->ObjectName, &found) || found.count == 0)
    return false;
  // Skipped when there is a local instance: a plain put would then go to the local queue without
  // any choice among the instances. Only an unknown name goes on to the cluster; any other failure
  // is the final answer.
  if (!found.local) {
    // A local object of the name comes first.
    putOneMessage(hconn, od, md, pmo, bufferLength, buffer, compCode, reason);
    if (*compCode != XKCC_FAILED || *reason != XKRC_UNKNOWN_OBJECT_NAME) return true;
  }
  // The caller's descriptor stays as a put1 leaves it: the open writes into a copy.
  XKOD object = *od;
  int32_t hobj = -1;
  openObject(hconn, &object, options, &hobj, compCode, reason);
  openClusterQueue(hconn, qmgr, &object, options, &hobj, compCode, reason);
  if (*compCode == XKCC_FAILED) return true;
  // openClusterQueue may have left the daemon's own handle in place, so both kinds are handled
  // here and at the close.
  if (isClusterHandle(hobj))
    putClusterQueue(hconn, hobj, md, pmo, bufferLength, buffer, compCode, reason);
  else
    putMessage(hconn, hobj, md, pmo, bufferLength, buffer, compCode, reason);
  // The close has its own result variables, so the caller gets the outcome of the put.
  int32_t cc = 0;
  int32_t ignored = 0;
  if (isClusterHandle(hobj))
    closeClusterQueue(hconn, &hobj, XKCO_NONE, &cc, &ignored);
  else
    closeObject(hconn, &hobj, XKCO_NONE, &cc, &ignored);
  return true;
}

void forgetClusterHandles(int32_t hconn) {
  std::lock_guard lock(gHandlesMutex);
  // Only the table entries go; no closes are sent to the daemon, because the connection they would
  // use has ended.
  std::erase_if(gHandles, [hconn](const auto& entry) { return entry.second->hconn == hconn; });
}

}  // namespace xkqm

extern "C" void xkmWorkloadExitUserArea(const void* in, void* out) {
  // Without the module this does nothing, and `out` keeps what it held.
  if (const xkqm::ClusterPath* path = xkqm::clusterPath()) path->exitUserArea(in, out);
}
