/* Platform stand-in: the requests that `xkqm cluster` puts to SYSTEM.CLUSTER.COMMAND.QUEUE for
 * the repository process runxkrep. A request is the 12-byte head below and, for add and
 * delete, a record image of the cluster cache (a cluster queue "WQR ", a cluster queue
 * manager "WDR " or a subscription "RFSB"), optionally followed by one 232-byte cluster
 * record. The repository process also reads the channel processes' cluster commands there
 * ("XKADMIN " messages 1006, 1007 and 1027) and journals them, one line each, "COMMAND
 * CHANNEL" in kCommandJournal of the queue manager's directory. */
#ifndef XK_PLATFORM_QMGR_CLUSTER_REQUEST_H
#define XK_PLATFORM_QMGR_CLUSTER_REQUEST_H

#include <cstdint>

namespace xkqm {

constexpr char kClusterRequestEye[4] = {'X', 'K', 'C', 'R'};
constexpr char kClusterCommandQueue[] = "SYSTEM.CLUSTER.COMMAND.QUEUE";
constexpr char kCommandJournal[] = "cluster_commands.log";

// removeQmgr: the body is the queue manager's name (48 characters, blank padded); every record
// of that name is deleted with its channel dealt with, as when the cluster forgets it.
enum class ClusterVerb : uint32_t { add = 1, remove = 2, checkpoint = 3, collect = 4, removeQmgr = 5 };

struct ClusterRequestHead {
  char eye[4];       // "XKCR"
  uint32_t verb;     // ClusterVerb
  uint32_t options;  // of the cache's add or delete
};
static_assert(sizeof(ClusterRequestHead) == 12);

}  // namespace xkqm

#endif
