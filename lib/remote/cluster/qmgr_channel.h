/* Private header of the cluster cache room: what the delete of a whole cluster queue manager
 * does with the cluster-sender channel through which it was reached. */
#ifndef XK_REMOTE_QMGR_CHANNEL_H
#define XK_REMOTE_QMGR_CHANNEL_H

#include <stdint.h>

#include "cache_access.h"

namespace xk::cache {

// The channel's part of the delete, before the object's status is set: with no other live
// record on the channel an automatically defined channel is deleted, else the channel is told
// by a command message. false when the channel could not be deleted: the object was then
// marked "TBD" and written again (its status kept, a cluster record that the delete marked
// given back its previous status), and *rc holds the result of that write.
bool dealWithChannel(RWRK* context, CacheHandle& h, uint32_t options, uint8_t* object,
                     ClusterRecord* marked, uint32_t markedWas, xecReturnCode* rc);

// Test hook: the channel delete that dealWithChannel calls (null: the real one).
using ChannelDeleteFn = xecReturnCode (*)(uint32_t, const char*, uint8_t*, RWRK*);
void setChannelDeleteForTest(ChannelDeleteFn f);

}  // namespace xk::cache

#endif
