/* Platform stand-in: the cluster workload exit that a queue manager names in its qm.ini, and
 * the mode it runs in:
 *   ClusterWorkload:
 *      Exit=MODULE(FUNCTION)     the module's path and the entry point's name
 *      Mode=FAST|SAFE            SAFE when not given */
#ifndef XK_PLATFORM_WORKLOAD_EXIT_SETTINGS_H
#define XK_PLATFORM_WORKLOAD_EXIT_SETTINGS_H

#include <string>

#include "xkwlm.h"

namespace xkwlm {

struct ExitSettings {
  std::string module;    // empty: no exit is named
  std::string function;
  bool fast = false;
};

// The settings of the stanza; an Exit value without "(FUNCTION)" or with an empty part names
// no exit.
ExitSettings readExitSettings(const std::string& qmIniPath);

// Loads the named exit; null (with the reason in why) when the module or its entry point
// cannot be found.
XKCLWL_EXIT* loadExit(const ExitSettings& settings, std::string* why);

}  // namespace xkwlm

#endif
