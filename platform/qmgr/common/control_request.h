/* Platform stand-in of the queue manager: one control request to a running daemon, over a
 * connection of its own (the control command and the command server send them). */
#ifndef XK_PLATFORM_QMGR_CONTROL_REQUEST_H
#define XK_PLATFORM_QMGR_CONTROL_REQUEST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire.h"

namespace xkqm {

// Sends the request and reads the reply (completion code, reason and the verb's fields); false
// when the daemon cannot be reached.
bool controlRequest(const std::string& qmgr, FrameWriter& request, std::vector<uint8_t>& reply);

// An object of the queue manager as the daemon lists it: its name and attributes.
struct ListedObject {
  std::string name;
  std::map<int32_t, int32_t> ints;
  std::map<int32_t, std::string> chars;
};
// The objects of a type whose names match a pattern (a name, or a prefix and '*'), in name
// order; none when the daemon cannot be reached.
std::vector<ListedObject> listObjects(const std::string& qmgr, int32_t type,
                                      const std::string& pattern);

}  // namespace xkqm

#endif
