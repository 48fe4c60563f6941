// The queue manager's shared subpool as libxkm gives it to the channel code: the subpool named
// after the queue manager, in its data directory, which the process connects to (or creates)
// the first time one of its connections asks, and keeps until it ends.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "client_connection.h"
#include "control_request.h"
#include "names.h"
#include "process_query.h"
#include "subpool_handles.h"
#include "startup.h"
#include "xkm.h"

namespace {

// Shared while used, like "@SYSTEM", but in a slot of its own (the low four bits): a thread
// counts its connections per slot, and a channel process holds both subpools, so with one slot
// the first thread's open of this one would leave the process without its connector cell and
// the end of another thread's use would detach the whole process from it.
constexpr uint16_t kQmgrSubpoolAttributes = 0x4108;

std::mutex gSubpoolsMutex;
std::map<std::string, HSUBPOOL> gSubpools;
pid_t gSubpoolsOwner = 0;  // a child of fork starts without its parent's connections

bool severe(uint32_t rc) { return (rc >> 24) >= 0x20; }

// Value 4 of a queue manager's subpool: 1 while the queue manager quiesces or stops, and once
// its daemon no longer answers; 0 for any other subpool.
uint8_t qmgrStopping(HSUBPOOL subpool) {
  std::string name;
  {
    std::lock_guard lock(gSubpoolsMutex);
    for (const auto& [qmgr, handle] : gSubpools)
      if (xcsSameSubpool(handle, subpool)) name = qmgr;
  }
  if (name.empty()) return 0;
  xkqm::FrameWriter w;
  w.u32(uint32_t(xkqm::Verb::ping));
  std::vector<uint8_t> reply;
  if (!xkqm::controlRequest(name, w, reply)) return 1;
  xkqm::FrameReader r(reply.data(), reply.size());
  r.i32();
  r.i32();
  const uint32_t stopping = r.u32();
  return r.failed() || stopping != 0 ? 1 : 0;
}

}  // namespace

extern "C" void lpiQueryHpool(int32_t hconn, void* subpool, int32_t* compCode,
                              int32_t* reason) {
  std::lock_guard lock(gSubpoolsMutex);
  if (gSubpoolsOwner != getpid()) {
    gSubpools.clear();
    gSubpoolsOwner = getpid();
  }
  std::string name;
  xkqm::QmgrStanza stanza;
  // Without a connection: the subpool the process already has, else the default queue
  // manager's.
  bool named = hconn == -1 ? (gSubpools.size() == 1 ? (name = gSubpools.begin()->first, true)
                                                    : xkqm::resolveQmgrName("", name))
                           : xkqm::connectionQmgr(hconn, name);
  if (!named) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_HCONN_ERROR;
    return;
  }
  auto known = gSubpools.find(name);
  if (known == gSubpools.end()) {
    HSUBPOOL made{};
    // The subpool is named after the queue manager's directory, where its key files live.
    if (!xkqm::readQmgrStanza(name, stanza) ||
        severe(xcsInitialize(xcsIC_CREATE_OR_CONNECT, kQmgrSubpoolAttributes,
                             (stanza.directory.empty() ? name : stanza.directory).c_str(),
                             stanza.prefix.c_str(), &made))) {
      *compCode = XKCC_FAILED;
      *reason = XKRC_SERVICE_NOT_AVAILABLE;
      return;
    }
    known = gSubpools.emplace(name, made).first;
    xcsRegisterQmgrStoppingQuery(&qmgrStopping);
  }
  std::memcpy(subpool, &known->second, sizeof(HSUBPOOL));
  *compCode = XKCC_OK;
  *reason = XKRC_NONE;
}
