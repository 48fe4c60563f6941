// Internal header of libfjob23as: the process-wide defaults, each built once on first use,
// and the versions new objects take.
#ifndef FJO_DEFAULTS_H
#define FJO_DEFAULTS_H

#include <atomic>

#include "xkc.h"

namespace fjo {

const XKMD& defaultDescriptor();
const XKGMO& defaultGmo2();
const XKGMO& defaultGmo3();

extern std::atomic<int32_t> glMdVersionSupported;
extern std::atomic<int32_t> glGmo2VersionSupported;
extern std::atomic<int32_t> glGmo3VersionSupported;

// How often each default was built (at most once).
struct DefaultBuilds {
  std::atomic<unsigned int> descriptor{0};
  std::atomic<unsigned int> gmo2{0};
  std::atomic<unsigned int> gmo3{0};
};
const DefaultBuilds& defaultBuilds();

}  // namespace fjo

#endif
