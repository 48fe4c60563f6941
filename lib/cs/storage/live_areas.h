/* Internal header of private storage: the set of areas handed out and not yet freed.
 *
 * A second free (or a free of an address that was never handed out) is found here, without
 * reading storage that may already be back in the heap. */
#ifndef XK_CS_LIVE_AREAS_H
#define XK_CS_LIVE_AREAS_H

namespace xk {

// False when the set could not take it (no storage).
bool addLiveArea(const void* data);
// True when the area was live; it is live no longer.
bool removeLiveArea(const void* data);
bool isLiveArea(const void* data);

}  // namespace xk

#endif
