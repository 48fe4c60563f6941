// The cluster cache of a repository process with cluster queue managers and queues added as
// the repository would add them, and a workload control set in the test's subpool whose
// serving side runs in forked children.
#ifndef XK_TESTS_REMOTE_WORKLOAD_FIXTURE_H
#define XK_TESTS_REMOTE_WORKLOAD_FIXTURE_H

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "cache_records.h"
#include "channel_def_layout.h"
#include "fixtures/workload_script.h"
#include "workload.h"
#include "workload_server.h"

// Used in both modes: called through the context in fast mode, and handed to servePass by the
// server process.
extern "C" void ScriptedWorkloadExit(XKWXP* p);

namespace xktest {

// Fills in only the identifier and the version; lengths, pointers and DestinationChosen stay zero
// until a test sets them.
inline XKWXP workloadParms() {
  XKWXP p{};
  std::memcpy(p.StrucId, XKWXP_STRUC_ID, 4);
  p.Version = XKWXP_VERSION_1;
  return p;
}

// Call makeControl before exitContext or startServer, since both use control_. A test that
// destroys the set itself must also null control_.
class WorkloadCache : public RepositoryCache {
 protected:
  // The servers go first because they are attached to the control set and the cache that the next
  // steps take down.
  void TearDown() override {
    while (!servers_.empty()) stopServer(servers_.back());
    if (control_ != nullptr) {
      EXPECT_EQ(0u, xkwlm::destroyControl(control_, wlmSet_));
    }
    RepositoryCache::TearDown();
  }

  xk::cache::ClqmgrRecord* addQmgr(const std::string& name, const std::string& uuid,
                                   const std::string& channel,
                                   uint32_t flags = xk::cache::kInUse,
                                   const char* clusterName = "CL1", uint32_t clusterFlags = 0,
                                   int32_t priority = 0) {
    auto r = clqmgr(name, uuid, channel, flags);
    // The record is a byte buffer with a channel definition inside it, so the priority is copied
    // to its offset, which works whatever the alignment.
    std::memcpy(r.data() + xk::cache::kChannelOffset +
                    offsetof(xk::wire::ChannelDefinition, NetworkPriority),
                &priority, 4);
    xk::cache::ClusterRecord c = cluster(clusterName);
    c.flags = clusterFlags;
    void* out = nullptr;
    EXPECT_EQ(0u, rfxAddCLQMGR(&ctx_, h_, 0, r.data(), &c, &out));
    conn_->commit();
    // Returns the record that the add call handed back, not the local r, so tests can watch and
    // change its fields.
    return static_cast<xk::cache::ClqmgrRecord*>(out);
  }
  xk::cache::ClqRecord* addQueue(const std::string& name, const std::string& uuid,
                                 uint32_t inhibit = 0, const char* clusterName = "CL1",
                                 uint32_t type = 1) {
    xk::cache::ClqRecord r = clq(name, uuid, 1, 0, type);
    r.inhibitPut = inhibit;
    xk::cache::ClusterRecord c = cluster(clusterName);
    void* out = nullptr;
    EXPECT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &r, &c, &out));
    conn_->commit();
    return static_cast<xk::cache::ClqRecord*>(out);
  }

  // Chooses an instance of the queue; the name of the chosen queue manager, or the code.
  std::string chooseQueue(const std::string& queue, RFXWLMCTX* exit = nullptr,
                          XKWXP* parms = nullptr) {
    XKWXP local = workloadParms();
    void* qmgr = nullptr;
    void* instance = nullptr;
    uint32_t options = 0;
    int32_t qs = 0, ws = 0;
    xecReturnCode rc = rfxChooseQ(&ctx_, h_, blank(queue).c_str(), exit,
                                  parms != nullptr ? parms : &local, &qmgr, &instance, &options,
                                  &qs, &ws);
    if (rc != 0) return "rc " + std::to_string(rc);
    return nameOf(qmgr);
  }
  static std::string nameOf(void* qmgr) {
    // The name is padded with blanks to 48 characters, so the length is given. Without a blank,
    // find returns npos and substr keeps all 48.
    std::string n(static_cast<xk::cache::ClqmgrRecord*>(qmgr)->qmgrName, 48);
    return n.substr(0, n.find(' '));
  }

  void makeControl(uint32_t flags) {
    ASSERT_EQ(0u, xkwlm::openControl(sp_, flags, &control_, &wlmSet_));
  }
  RFXWLMCTX exitContext(Script& script, bool fast) {
    // A null function selects the route through control_ to the server. The context points into
    // script, which must outlive it.
    return RFXWLMCTX{fast ? ScriptedWorkloadExit : nullptr, control_, header_, script.area};
  }

  // A serving process on the control set, with the scripted exit.
  pid_t startServer() {
    // Empties the stdio buffers so that the child does not inherit pending output and write it a
    // second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      RWRK ctx{};
      void* h = attachInChild(&ctx);
      RFXWLMCB* c = nullptr;
      HSHMEMS set{};
      CHILD_CHECK(xkwlm::connectControl(ctx.subpool, &c, &set) == 0);
      xkwlm::claimServer(c);
      const void* cache = static_cast<xk::cache::CacheHandle*>(h)->header;
      // The child never returns into the test code; it serves until stopServer kills it.
      for (;;) xkwlm::servePass(c, cache, ScriptedWorkloadExit, 20);
    }
    servers_.push_back(pid);
    // Serving once its pid is recorded.
    while (control_->serverPid != uint32_t(pid)) {
      int status = 0;
      // Without this check, a server that ended before recording its pid would leave the loop
      // waiting forever. It has been reaped here, so its pid leaves the list and is not signalled
      // later.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        servers_.pop_back();
        ADD_FAILURE() << "the server ended with status " << status;
        return -1;
      }
      usleep(1000);
    }
    return pid;
  }
  void stopServer(pid_t pid) {
    auto it = std::find(servers_.begin(), servers_.end(), pid);
    // Only a child still on the list is signalled: kill with 0 or -1 would reach many processes,
    // and a reaped pid may belong to another one.
    if (pid <= 1 || it == servers_.end()) return;
    servers_.erase(it);
    kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child, because a killed process keeps its pid as a zombie until then; a wait
    // broken off by a signal is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  RFXWLMCB* control_ = nullptr;
  HSHMEMS wlmSet_{};
  std::vector<pid_t> servers_;
};

}  // namespace xktest

#endif
