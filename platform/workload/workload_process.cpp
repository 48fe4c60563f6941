// The workload server process: it makes (or takes over) the workload control set in the queue
// manager's shared subpool with the mode that qm.ini names, records itself as the server, and
// in safe mode loads the exit and answers the choosing processes' requests with it until the
// queue manager stops. The cluster cache, which relocation needs, is attached once the
// repository process has made it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cache_access.h"
#include "channel_context.h"
#include "cluster_cache.h"
#include "exit_settings.h"
#include "holder_liveness.h"
#include "names.h"
#include "qm_attach.h"
#include "startup.h"
#include "workload_process.h"
#include "workload_server.h"
#include "xkm.h"

namespace xkwlm {
namespace {

constexpr uint32_t kPassMs = 200;

volatile sig_atomic_t g_stop = 0;

void onStop(int) { g_stop = 1; }

int complain(const std::string& text) {
  std::fprintf(stderr, "runxkwlm: %s\n", text.c_str());
  return 2;
}

bool otherServerRuns(RFXWLMCB* c) {
  uint32_t pid = std::atomic_ref<uint32_t>(c->serverPid).load();
  uint32_t start = std::atomic_ref<uint32_t>(c->serverStart).load();
  return pid > 1 && pid != uint32_t(getpid()) && xllHolderAlive(pid_t(pid), start, 0) != 0;
}

// The queue manager's own object, inquired between passes: the server ends when that fails.
class QmgrWatch {
 public:
  explicit QmgrWatch(int32_t hconn) : hconn_(hconn) {
    XKOD od = XKOD_DEFAULT;
    od.ObjectType = XKOT_Q_MGR;
    int32_t cc = 0;
    int32_t reason = 0;
    XKOPEN(hconn_, &od, XKOO_INQUIRE | XKOO_FAIL_IF_QUIESCING, &hobj_, &cc, &reason);
    if (cc == XKCC_FAILED) hobj_ = -1;
  }
  bool running() const {
    if (hobj_ == -1) return false;
    int32_t selector = XKCA_Q_MGR_NAME;
    char name[48];
    int32_t cc = 0;
    int32_t reason = 0;
    XKINQ(hconn_, hobj_, 1, &selector, 0, nullptr, sizeof(name), name, &cc, &reason);
    return cc != XKCC_FAILED;
  }

 private:
  int32_t hconn_;
  int32_t hobj_ = -1;
};

// The cluster cache's header in this process, attached on the first pass that finds it.
class CacheView {
 public:
  CacheView(int32_t hconn, HSUBPOOL subpool, const char* name) {
    std::memcpy(ctx_.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(ctx_.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    ctx_.connectionHandle = hconn;
    ctx_.subpool = subpool;
    std::memcpy(ctx_.qmgrName, name, sizeof(ctx_.qmgrName));
  }
  ~CacheView() {
    if (handle_ != nullptr) rfxDisconnectCache(&ctx_, handle_);
  }
  const void* header() {
    if (handle_ == nullptr && rfxConnectCache(&ctx_, &handle_, 0) != 0) handle_ = nullptr;
    return handle_ != nullptr ? static_cast<xk::cache::CacheHandle*>(handle_)->header : nullptr;
  }

 private:
  RWRK ctx_{};
  void* handle_ = nullptr;
};

int serve(int32_t hconn, HSUBPOOL subpool, const char* name, const ExitSettings& settings) {
  RFXWLMCB* control = nullptr;
  HSHMEMS set = NULL_HSHMEMS;
  uint32_t flags = settings.fast ? uint32_t(xk::workload::kFastMode) : 0u;
  if (xecReturnCode rc = openControl(subpool, flags, &control, &set); rc != 0)
    return complain("the workload control set cannot be made: " + std::to_string(rc));
  if (otherServerRuns(control)) return complain("another workload server runs");
  // In fast mode the choosing processes call the exit themselves; the server only keeps the set.
  XKCLWL_EXIT* exit = nullptr;
  if (!settings.fast && !settings.module.empty()) {
    std::string why;
    if ((exit = loadExit(settings, &why)) == nullptr)
      return complain("the workload exit cannot be loaded: " + why);
  }
  claimServer(control);
  std::printf("%d\n", int(getpid()));
  std::fflush(stdout);
  QmgrWatch watch(hconn);
  CacheView cache(hconn, subpool, name);
  while (g_stop == 0 && watch.running()) servePass(control, cache.header(), exit, kPassMs);
  // Requesters see at once that nobody serves.
  uint32_t self = uint32_t(getpid());
  std::atomic_ref<uint32_t>(control->serverPid).compare_exchange_strong(self, 0);
  return 0;
}

}  // namespace

int runWorkloadServer(const std::string& qmgr) {
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  char name[48];
  xkqm::padded(name, sizeof(name), qmgr);
  xkqm::QmgrAttachment qm;
  if (std::string why = xkqm::attachToQmgr(qmgr, &qm); !why.empty()) return complain(why);
  int code = serve(qm.hconn, qm.subpool, name, readExitSettings(xkqm::qmgrPath(qmgr) + "/qm.ini"));
  int32_t cc = 0;
  int32_t reason = 0;
  XKDISC(&qm.hconn, &cc, &reason);
  return code;
}

}  // namespace xkwlm
