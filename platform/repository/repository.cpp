// The repository process: it makes the cache set in the queue manager's shared subpool (a
// dead owner's set is destroyed and made again), attaches with force, owns the cache, restores
// it from the repository queue and marks it ready only when the restore succeeded; then it
// applies the requests of `xkqm cluster` from the cluster command queue, each in a unit of work
// with the get of its request, and journals the cluster commands of channel processes found
// there, until the queue manager quiesces or stops. Its end writes the
// last checkpoint, which `xkqm stop` waits for before the daemon refuses calls.
#include <fcntl.h>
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
#include "qm_attach.h"
#include "return_codes.h"
#include "shared_records.h"
#include "repository.h"
#include "repository_lock.h"
#include "shared_memory.h"
#include "startup.h"
#include "xkcf.h"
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

struct QmgrMatch {
  const uint8_t* name;  // 48 characters
  std::vector<std::vector<uint32_t>> images;
};

xecReturnCode collectQmgr(RWRK*, void* record, void* argument) {
  auto* match = static_cast<QmgrMatch*>(argument);
  const auto* r = static_cast<const ClqmgrRecord*>(record);
  if (std::memcmp(r->qmgrName, match->name, sizeof(r->qmgrName)) != 0) return 0;
  uint32_t length = imageLength(static_cast<const uint8_t*>(record), kClqmgrFixedLength +
                                                                          kMaxExitListsLength);
  if (length == 0) return 0;
  auto& image = match->images.emplace_back((length + 3) / 4);
  std::memcpy(image.data(), record, length);
  return 0;
}

// Deletes every cluster queue manager of the name, whole, with its channel dealt with. The
// records are copied during the walk and deleted after it, so no query is held by a delete.
xecReturnCode removeQmgr(RWRK* ctx, void* h, const uint8_t* body, size_t n) {
  if (n < kNameLength) return rrcE_REPOSITORY_ERROR;
  QmgrMatch match{body, {}};
  xecReturnCode rc = rfxEnumCLQMGR(ctx, h, 0, collectQmgr, &match, 0);
  if (rc != 0) return rc;
  if (match.images.empty()) return rrcE_NOT_FOUND;
  constexpr uint32_t kBySameness = 0x2;  // the delete finds the object that the copy is of
  for (auto& image : match.images) {
    void* result = nullptr;
    if ((rc = rfxDeleteCLQMGR(ctx, h, kBySameness, image.data(), nullptr, &result)) != 0)
      return rc;
  }
  return 0;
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
    case xkqm::ClusterVerb::removeQmgr: return removeQmgr(ctx, h, body, n);
  }
  return rrcE_REPOSITORY_ERROR;
}

// A cluster command of a channel process: its number and channel name go to the journal. false
// for a message that is not one.
bool journalCommand(const std::string& journal, const uint8_t* m, size_t n) {
  XKCFH head;
  XKCFST name;
  if (n < sizeof(head) + sizeof(name)) return false;
  std::memcpy(&head, m, sizeof(head));
  std::memcpy(&name, m + sizeof(head), sizeof(name));
  bool cluster = head.Command == 1006 || head.Command == 1007 || head.Command == 1027;
  if (head.Type != XKCFT_COMMAND || !cluster || head.ParameterCount < 1 ||
      name.Type != XKCFT_STRING || name.StringLength < 0 ||
      size_t(name.StringLength) > n - sizeof(head) - sizeof(name))
    return false;
  std::string channel(reinterpret_cast<const char*>(m + sizeof(head) + sizeof(name)),
                      size_t(name.StringLength));
  channel.erase(channel.find_last_not_of(' ') + 1);
  int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  std::string line = std::to_string(head.Command) + " " + channel + "\n";
  bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
  close(fd);
  return written;
}

void report(RWRK* ctx, const char* what, xecReturnCode rc) {
  std::fprintf(stderr, "runxkrep: %s: %08X (%d, %d)\n", what, unsigned(rc),
               int(ctx->errorBlock.arith1), int(ctx->errorBlock.arith2));
  rrxReportError(ctx->subpool, &ctx->errorBlock, rrxDEST_ERROR_LOG);
}

// Applies requests, and journals the channel processes' commands, until the queue manager stops
// or quiesces.
void serve(RWRK* ctx, void* h, const std::string& journal) {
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
    bool command = std::memcmp(md.format, "XKADMIN ", 8) == 0;
    xecReturnCode rc = 0;
    if (cc != XKCC_OK)
      rc = rrcE_REPOSITORY_ERROR;  // cut short: neither a request nor a command
    else if (!command)
      rc = apply(ctx, h, buffer.data(), size_t(length));
    else if (!journalCommand(journal, buffer.data(), size_t(length)))
      rc = rrcE_REPOSITORY_ERROR;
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
  xkqm::QmgrAttachment qm;
  if (std::string why = xkqm::attachToQmgr(qmgr, &qm); !why.empty()) return complain(why);
  HSUBPOOL subpool = qm.subpool;
  CacheSettings settings = readSettings(xkqm::qmgrPath(qmgr) + "/qm.ini");
  HSHMEMS set = NULL_HSHMEMS;
  CacheHeader* header = nullptr;
  if (xecReturnCode rc = makeSet(subpool, settings, &set, &header); rc != 0)
    return complain("the cache cannot be made: " + std::to_string(rc));
  RWRK ctx{};
  std::memcpy(ctx.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(ctx.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  ctx.connectionHandle = qm.hconn;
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
  serve(&ctx, h, xkqm::qmgrPath(qmgr) + "/" + xkqm::kCommandJournal);
  rfxDestroyCache(&ctx, h);
  int32_t cc = 0;
  int32_t reason = 0;
  XKDISC(&qm.hconn, &cc, &reason);
  return 0;
}

}  // namespace xkrep
