// The cluster-sender channel of a deleted cluster queue manager.
#include "qmgr_channel.h"

#include <cstring>

#include "cache_chains.h"
#include "cache_internal.h"
#include "cluster_cache.h"
#include "error_block.h"
#include "error_log.h"
#include "return_codes.h"
#include "xkcf.h"
#include "xkm.h"
#include "xko.h"

namespace xk::cache {
namespace {

// Settles what happens to a channel when its cluster queue manager's record is deleted.
// dealWithChannel counts the live records on the channel: with two or more, tellChannel sends a
// command message; otherwise an automatically defined channel is deleted. If that delete fails,
// the record is flagged, its cluster record restored and the whole written to the queue again.
constexpr uint32_t kNoChannelHandling = 0x10;
// The same wish in two numberings: 0x8 in the options of dealWithChannel becomes 0x4 in those of
// the query.
constexpr uint32_t kNoCollectionWait = 0x8;
constexpr uint32_t kQueryNoWait = 0x4;
constexpr int32_t kChannelDeleted = 24;  // the command that tells a channel its partner went
constexpr char kClusterTransmitQueue[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";

ChannelDeleteFn g_delete = nullptr;

// The command message, put outside any unit of work to the cluster transmission queue with the
// channel's name as its correlation identifier; a failed put is logged, not returned.
void tellChannel(RWRK* context, const char* channel) {
  // Fields not set below stay zero; the message is this header alone.
  XKCFH command{};
  command.Type = XKCFT_COMMAND;
  command.StrucLength = XKCFH_STRUC_LENGTH;
  command.Version = XKCFH_VERSION_1;
  command.Command = kChannelDeleted;
  command.MsgSeqNumber = 1;
  command.Control = XKCFC_LAST;
  XKMD md = XKMD_DEFAULT;
  md.version = XKMD_VERSION_2;
  std::memcpy(md.format, "XKADMIN ", 8);
  md.priority = 1;
  md.persistence = XKPER_NOT_PERSISTENT;
  // Blanks first, so that the bytes after the name are not zeros.
  std::memset(md.correlationId, ' ', sizeof md.correlationId);
  std::memcpy(md.correlationId, channel, kChannelNameLength);
  std::memset(md.accountingToken, 0, sizeof md.accountingToken);
  XKOD od = XKOD_DEFAULT;
  od.Version = XKOD_VERSION_3;
  std::memcpy(od.ObjectName, kClusterTransmitQueue, sizeof kClusterTransmitQueue - 1);
  XKPMO pmo = XKPMO_DEFAULT;
  // With the identity context set by the caller, the put takes the accounting token from md, hence
  // its clearing above.
  pmo.options = XKPMO_NO_SYNCPOINT | XKPMO_SET_IDENTITY_CONTEXT;
  int32_t cc = 0, reason = 0;
  XKPUT1(context->connectionHandle, &od, &md, &pmo, int32_t(sizeof command), &command, &cc,
         &reason);
  xecReturnCode rc = cc == XKCC_FAILED ? xecReturnCode(reason) : 0;
  if (rc != 0) {
    char name[kChannelNameLength + 1] = {};
    std::memcpy(name, channel, kChannelNameLength);
    recordError(context, rc, int32_t(rc), 0, name);
    rrxReportError(context->subpool, &context->errorBlock, xcsDEST_ERROR_LOG);
  }
}

}  // namespace

void setChannelDeleteForTest(ChannelDeleteFn f) { g_delete = f; }

bool dealWithChannel(RWRK* context, CacheHandle& h, uint32_t options, uint8_t* object,
                     ClusterRecord* marked, uint32_t markedWas, xecReturnCode* rc) {
  *rc = 0;
  // A restore replays deletes that were dealt with when they were made.
  if ((options & kNoChannelHandling) || restoring(h)) return true;
  auto* q = reinterpret_cast<ClqmgrRecord*>(recordOf(object, kQmgrById));
  const char* channel = reinterpret_cast<const char*>(q->channel);
  // The object's own status is not yet changed, so a live object counts itself and 2 means that
  // another record shares the channel.
  uint32_t count = 0;
  *rc = rfxQueryCLQMGR(context, &h, kLive, 0, 3, channel, &count, nullptr,
                       (options & kNoCollectionWait) ? kQueryNoWait : 0, nullptr);
  // Nothing was marked or written in this case; *rc is the query's error.
  if (*rc != 0) return false;
  if (count >= 2) {
    tellChannel(context, channel);
    return true;
  }
  uint32_t flags = load(q->flags);
  // A channel that is also defined by hand has both flags and is left alone, without a message.
  bool automatic = (flags & kClussdrAuto) && !(flags & kClussdrDef);
  if (!automatic || (statusNow(object, kQmgrById) & kLive) == 0) return true;
  ChannelDeleteFn remove = g_delete != nullptr ? g_delete : rrxDeleteChannel;
  if (remove(0, channel, q->channel, context) == 0) return true;
  std::atomic_ref<uint32_t>(q->flags).fetch_or(kTbd);
  rrxReportError(context->subpool, &context->errorBlock, xcsDEST_ERROR_LOG);
  // Must precede the write: buildEntry leaves out cluster records that are gone.
  if (marked != nullptr) publish(marked->status, markedWas);
  *rc = rfiHardenObject(context, &h, 'A', object, q);
  return false;
}

}  // namespace xk::cache
