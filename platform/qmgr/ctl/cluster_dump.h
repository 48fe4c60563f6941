/* Platform stand-in: the dump verb of the control command, the diagnostic tool of a queue
 * manager's cluster cache on the cache's dump engine. */
#ifndef XK_PLATFORM_QMGR_CLUSTER_DUMP_H
#define XK_PLATFORM_QMGR_CLUSTER_DUMP_H

#include <string>
#include <vector>

namespace xkqm {

// args after "dump": the engine's commands in order, each a name (summary, queues,
// subscriptions, qmgrs, freechains, registrations, filters, detail, check, all, xmitq),
// area=HEX[,LENGTH] or a number, and detail=FLAGS or output=FLAGS setting the block's flags for
// those after it; none: queues and qmgrs. Output goes to standard output, the editors' answers come from standard
// input. 0 done, 1 usage, 2 failed (error).
int clusterDump(const std::string& qmgr, const std::vector<std::string>& args,
                std::string& error);

}  // namespace xkqm

#endif
