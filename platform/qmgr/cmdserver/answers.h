// Command server of the queue-manager stand-in: the responses to a command, and the shapes
// that the server's options give them for tests.
#ifndef XK_PLATFORM_CMDSERVER_ANSWERS_H
#define XK_PLATFORM_CMDSERVER_ANSWERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control_request.h"
#include "pcf_codec.h"

namespace xkcmd {

// What the options of the server ask of its answers.
struct Options {
  int32_t delayMs = 0;         // delay=MS: before each set
  int32_t stopAfter = -1;      // stop-after=K: only the first K responses of a set
  int32_t dieAfter = -1;       // die-after=K: the process kills itself after K responses
  int32_t oversize = 0;        // oversize=BYTES: each response at least this long
  std::string malformed;       // malformed=length|version|type: each response damaged so
  int32_t strays = 0;          // strays=N: N responses of other correlation ids first
  std::vector<int32_t> script; // script=CC,...: the completion codes of the next set
};
// Reads NAME=VALUE words; false with the word in error.
bool parseOptions(const std::vector<std::string>& words, Options& out, std::string& error);

using ObjectInfo = xkqm::ListedObject;
// The objects of a type whose names match a pattern (a name, or a prefix and '*').
using ObjectLister = std::function<std::vector<ObjectInfo>(int32_t type, const std::string&)>;

// The set of responses to a command: one per object that it names, the last with Control 1;
// one failed response when it names none (2085) or is not one the server knows (4107).
std::vector<PcfMessage> answerCommand(const PcfMessage& command, const ObjectLister& list,
                                      int32_t ccsid);

// The messages of a set as the options shape them; a script is used up by the set.
std::vector<std::vector<uint8_t>> shapeSet(std::vector<PcfMessage> set, Options& options);

}  // namespace xkcmd

#endif
