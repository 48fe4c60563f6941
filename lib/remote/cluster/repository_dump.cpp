// The dump engine of the cluster cache's diagnostic tool: it carries out the tool's command,
// connecting and disconnecting here and dumping, checking and browsing in the files beside this
// one. It reads the cache as it is (half-made objects may show) and changes nothing in it.
#include "repository_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "channel_context.h"
#include "cluster_cache.h"
#include "function_ids.h"
#include "repository_dump_internal.h"
#include "storage.h"
#include "xkm.h"

namespace xk::cache::dump {

// Carries out one command for each call of rfdRepository. The caller's block keeps the state
// between calls: connection, channel context and cache handle, which connect fills in and
// disconnect clears. Text goes through Printer to the block's print callback, either at once or,
// while lines are held, when ask or release lets them out in order.
void Printer::line(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (holding_) held_.emplace_back(text);
  else b_->print(b_, text, nullptr, 0);
}

// Held lines go out first, so that the user sees them before the question, and later lines are no
// longer held. The callback's reply is cut at 255 characters and loses its line end.
std::string Printer::ask(const char* question) {
  release();
  char reply[256] = {};
  b_->print(b_, question, reply, sizeof reply);
  reply[sizeof reply - 1] = '\0';
  std::string s(reply);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void Printer::release() {
  holding_ = false;
  for (const std::string& text : held_) b_->print(b_, text.c_str(), nullptr, 0);
  held_.clear();
}

namespace {

// Connects to the queue manager that the block names (unless connected) and attaches to its
// cache without force, in a channel context made once.
xecReturnCode connect(RFDB* b) {
  Printer p(b);
  const char* name = static_cast<const char*>(b->pointer);
  int32_t cc = 0;
  int32_t reason = 0;
  // -1 stands for no connection; a handle already there is reused.
  if (b->hconn == -1) {
    // Blank-padded without a terminator, hence the %.48s below: "QM1" becomes three letters and 45
    // blanks.
    char qmgr[48];
    std::memset(qmgr, ' ', sizeof qmgr);
    if (name != nullptr) std::memcpy(qmgr, name, strnlen(name, sizeof qmgr));
    zrtXKCONN(qmgr, &b->hconn, &cc, &reason);
    if (cc == XKCC_FAILED) {
      // Set back so that a later connect tries again and disconnect does not call XKDISC.
      b->hconn = -1;
      p.line("XKCONN to Queue Manager '%.48s' failed. Reason=%d\n", qmgr, int(reason));
      return xecReturnCode(reason);
    }
  }
  if (b->context == nullptr) {
    void* mem = nullptr;
    if (xcsGetMem(fn::rfxConnectCache, sizeof(RWRK), 0, &mem) != 0) {
      p.line("Storage not available.");
      return XKRC_STORAGE_NOT_AVAILABLE;
    }
    b->context = static_cast<RWRK*>(mem);
  }
  RWRK* ctx = b->context;
  // Cleared on every connect, because a block that was connected before brings its old context
  // along.
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(ctx->errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  std::memset(ctx->qmgrName, ' ', sizeof ctx->qmgrName);
  if (name != nullptr) std::memcpy(ctx->qmgrName, name, strnlen(name, sizeof ctx->qmgrName));
  ctx->connectionHandle = b->hconn;
  ctx->config.loaded = 0;
  // Needs the connection, and fills in the subpool before the context is handed to
  // rfxConnectCache. If it fails, the connection and context stay in the block for the next
  // connect or for disconnect.
  lpiQueryHpool(b->hconn, &ctx->subpool, &cc, &reason);
  if (cc == XKCC_FAILED) {
    p.line("Failed to access subppool. Reason=%d\n", int(reason));
    return xecReturnCode(reason);
  }
  xecReturnCode rc = rfxConnectCache(ctx, &b->cache, 0);
  if (rc != 0) {
    // A null cache is what makes rfdRepository turn away the commands that need one.
    b->cache = nullptr;
    p.line("Failed to access repository. Reason=%d\n", int(rc));
  }
  return rc;
}

xecReturnCode disconnect(RFDB* b) {
  // The cache goes first, while its context and connection still exist, and the context last. Each
  // step tests its own field, so this also works after a connect that got only part of the way, or
  // when called twice.
  if (b->cache != nullptr) rfxDisconnectCache(b->context, b->cache);
  b->cache = nullptr;
  if (b->hconn != -1) {
    int32_t cc = 0;
    int32_t reason = 0;
    XKDISC(&b->hconn, &cc, &reason);
    b->hconn = -1;
  }
  if (b->context != nullptr) xcsFreeMem(component::kRemoteQueueProcessor, b->context);
  b->context = nullptr;
  return 0;
}

}  // namespace
}  // namespace xk::cache::dump

using namespace xk::cache::dump;

XCS_BEGIN_C

xecReturnCode rfdRepository(RFDB* block) {
  Printer p(block);
  if (block->version != 1) {
    p.line("Command Version not supported.");
    return 0;
  }
  uint32_t command = block->command;
  // Relies on the command numbers running without foreign values from rfdCONNECT to
  // rfdBROWSE_XMITQ; a new command outside that range would skip the cache test.
  bool known = command >= rfdCONNECT && command <= rfdBROWSE_XMITQ;
  bool needsCache = known && command != rfdCONNECT && command != rfdDISCONNECT &&
                    command != rfdSET_FILTERS && command != rfdSET_DETAIL &&
                    command != rfdBROWSE_XMITQ;
  // Returns without a message. An unknown command does not end here but reaches the default case,
  // which prints one.
  if (needsCache && block->cache == nullptr) return 0;
  switch (command) {
    case rfdCONNECT: return connect(block);
    case rfdDISCONNECT: return disconnect(block);
    case rfdSUMMARY: return summary(block);
    case rfdENUM_CLQ:
    case rfdENUM_CLSUB:
    case rfdENUM_CLQMGR: return enumerate(block);
    case rfdDUMP_CLQ:
    case rfdDUMP_CLSUB:
    case rfdDUMP_CLQMGR: return dumpOne(block);
    case rfdDUMP_FREE_CHAIN: return dumpFreeChains(block);
    case rfdDUMP_REGISTRATIONS: return dumpRegistrations(block);
    case rfdDUMP_AREA: return dumpArea(block);
    case rfdSET_FILTERS: editFilters(block); return 0;
    case rfdSET_DETAIL: editDetail(block); return 0;
    case rfdCHECK_CONSISTENCY: return checkConsistency(block);
    case rfdDUMP_ALL: return dumpAll(block);
    case rfdBROWSE_XMITQ: return browseTransmissionQueue(block);
    default:
      p.line("Command not supported.");
      return 0;
  }
}

XCS_END_C
