/* Platform stand-in of the queue manager: the cluster path of libxkm's puts. It lives in the
 * module kClusterModule, which libxkm loads at run time the first time a queue of a queue
 * manager with a cluster cache needs it: the module links libxkmr (the cache, the workload
 * choice and channel control), and libxkmr links libxkm, so libxkm cannot link it.
 *
 * An open for output of a queue name that the cache knows (not a local object, or a local
 * queue that is an instance of the cluster's) opens as a cluster queue; each put, or the open
 * when it binds on open, chooses an instance. A local instance gets the message on the local
 * queue; another queue manager's gets it on kClusterTransmitQueue with the transmission header
 * and the chosen cluster channel's name (blank padded) as its correlation identifier, and a
 * start command for that channel on kChannelInitQueue when no agent runs it. */
#ifndef XK_PLATFORM_QMGR_CLUSTER_PATH_H
#define XK_PLATFORM_QMGR_CLUSTER_PATH_H

#include <cstdint>

#include "xkm.h"

namespace xkqm {

constexpr char kClusterModule[] = "xkmclus.so";  // in the installation's library directory
constexpr char kClusterTransmitQueue[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";
constexpr char kChannelInitQueue[] = "SYSTEM.CHANNEL.INITQ";

struct ClusterInstances {
  uint32_t count = 0;         // live instances in the cache
  bool local = false;         // one of them is this queue manager's own queue
  bool bindNotFixed = false;  // the default binding of the instances is "not fixed"
};

struct ClusterChoice {
  bool local = false;         // the instance is this queue manager's own queue
  char qmgrName[48];          // the queue manager of the instance
  char channelName[20];       // the cluster channel that reaches it
};

// Each call takes the caller's connection and the name of its queue manager.
struct ClusterPath {
  // The instances of the queue (48 characters) in the queue manager's cache; false when it
  // has no cache this process can attach.
  bool (*instances)(int32_t hconn, const char* qmgr, const char* queue, ClusterInstances* out);
  // Chooses an instance for a put of the message (md null at an open that binds): 0, or the
  // reason of the failed choice.
  int32_t (*choose)(int32_t hconn, const char* qmgr, const char* queue, XKMD* md,
                    int32_t length, void* data, ClusterChoice* out);
  // Puts the start command of the channel (20 characters) on the initiation queue when no
  // agent runs it.
  void (*startIdleChannel)(int32_t hconn, const char* qmgr, const char* channel);
  // The 16-byte user area that this process's workload exit calls carry: copied to out, then
  // replaced by in (either may be null).
  void (*exitUserArea)(const void* in, void* out);
};

}  // namespace xkqm

extern "C" const xkqm::ClusterPath* xkmClusterPath();

#endif
