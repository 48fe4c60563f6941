/* Platform stand-in: the cluster verb of the control command. */
#ifndef XK_PLATFORM_QMGR_CLUSTER_COMMAND_H
#define XK_PLATFORM_QMGR_CLUSTER_COMMAND_H

#include <string>
#include <vector>

namespace xkqm {

// args: add|delete FILE [OPTIONS], checkpoint, collect, remove-qmgr NAME or dump [STEP...] (cluster_dump.h). 0 put, 1 usage, 2 failed (error).
int clusterCommand(const std::string& qmgr, const std::vector<std::string>& args,
                   std::string& error);

}  // namespace xkqm

#endif
