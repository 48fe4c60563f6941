/* Platform stand-in of the queue manager, libxkm: the queues of a queue manager's cluster, as
 * its cluster cache knows them (common/cluster_path.h). A cluster queue's handle is this
 * library's own; behind it stand the daemon's handles of the destinations its puts chose. */
#ifndef XK_PLATFORM_QMGR_CLUSTER_QUEUES_H
#define XK_PLATFORM_QMGR_CLUSTER_QUEUES_H

#include <cstdint>
#include <string>

#include "xkm.h"

namespace xkqm {

// Whether an open may be one of a cluster queue: a queue named without a queue manager, no
// distribution list, for output and nothing but output, on a queue manager that can have a
// cluster cache. qmgr: the connection's queue manager. Asked before the open, which fills in
// the descriptor's queue manager.
bool clusterCandidate(int32_t hconn, const XKOD* od, int32_t options, std::string& qmgr);
// After the daemon answered a candidate's open: an open of a queue name that is no local object
// but is in the cache, or of a local queue that is an instance of the cluster's, becomes the
// open of a cluster queue (choosing at once when it binds on open).
void openClusterQueue(int32_t hconn, const std::string& qmgr, XKOD* od, int32_t options,
                      int32_t* hobj, int32_t* compCode, int32_t* reason);
bool isClusterHandle(int32_t hobj);
// The reason for a call that a cluster queue's handle does not serve: the one given when the
// handle is the connection's, else 2019.
int32_t clusterHandleRefusal(int32_t hconn, int32_t hobj, int32_t reason);
void putClusterQueue(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                     void* buffer, int32_t* compCode, int32_t* reason);
void closeClusterQueue(int32_t hconn, int32_t* hobj, int32_t options, int32_t* compCode,
                       int32_t* reason);
// An XKPUT1 to a cluster queue: an open, a put and a close; false (nothing done) when the name
// is not one.
bool put1ClusterQueue(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                      void* buffer, int32_t* compCode, int32_t* reason);
// The connection ended: its cluster queues' handles go with it.
void forgetClusterHandles(int32_t hconn);

}  // namespace xkqm

#endif
