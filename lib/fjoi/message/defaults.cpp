/*
 * Builds the default structures that the message and get-options constructors copy before they
 * store a version from the atomics here. Each structure sits behind its own call_once, so threads
 * racing for the first use wait until it is complete. The build counters rise inside the same
 * guarded blocks.
 */
#include "defaults.h"

#include <cstring>
#include <mutex>

namespace fjo {

std::atomic<int32_t> glMdVersionSupported{XKMD_VERSION_2};
std::atomic<int32_t> glGmo2VersionSupported{XKGMO_VERSION_2};
std::atomic<int32_t> glGmo3VersionSupported{XKGMO_VERSION_3};

namespace {

DefaultBuilds builds;

XKGMO buildGmo() {
  XKGMO g;
  std::memset(&g, 0, sizeof g);
  std::memcpy(g.eyeCatcher, XKGMO_STRUC_ID, 4);
  g.version = XKGMO_VERSION_1;
  g.matchOptions = 3;  // match on message id and correlation id
  g.groupStatus = g.segmentStatus = g.segmentation = g.reserved3 = ' ';
  return g;
}

}  // namespace

const XKMD& defaultDescriptor() {
  static std::once_flag once;
  static XKMD gxkmdDefault;
  std::call_once(once, [] {
    gxkmdDefault = XKMD_DEFAULT;
    builds.descriptor++;
  });
  return gxkmdDefault;
}

const XKGMO& defaultGmo2() {
  static std::once_flag once;
  static XKGMO gxkgmo2Default;
  std::call_once(once, [] {
    gxkgmo2Default = buildGmo();
    builds.gmo2++;
  });
  return gxkgmo2Default;
}

const XKGMO& defaultGmo3() {
  static std::once_flag once;
  static XKGMO gxkgmo3Default;
  std::call_once(once, [] {
    gxkgmo3Default = buildGmo();
    // The two templates differ in this one field; both leave buildGmo with version 1, which the
    // FjoGmo and FjoGmo3 constructors then replace.
    gxkgmo3Default.returnedLength = -1;
    builds.gmo3++;
  });
  return gxkgmo3Default;
}

const DefaultBuilds& defaultBuilds() { return builds; }

}  // namespace fjo
