/* Platform stand-in: the queue manager's side of the cluster workload exit. It makes the
 * workload control block set, serves safe-mode requests with the exit loaded in the serving
 * process, and gives back the request blocks that requesters left for it. */
#ifndef XK_PLATFORM_WORKLOAD_SERVER_H
#define XK_PLATFORM_WORKLOAD_SERVER_H

#include <cstdint>

#include "workload.h"

namespace xkwlm {

constexpr char kControlSetName[] = "VDXWLMCB";
constexpr uint32_t kControlSetBytes = 256 * 1024;

// Makes the control set of the subpool (flags as given: 0x8 for fast mode), or connects to the
// one a previous server made.
xecReturnCode openControl(HSUBPOOL subpool, uint32_t flags, RFXWLMCB** control, HSHMEMS* set);
// Connects a choosing process to the control set; fails when no server made one.
xecReturnCode connectControl(HSUBPOOL subpool, RFXWLMCB** control, HSHMEMS* set);

// Gives back the control set with its mutexes and event (the last server of a queue manager).
xecReturnCode destroyControl(RFXWLMCB* control, HSHMEMS set);

// Records the calling process as the server and settles what a dead server left: requests it
// had claimed are answered failed, withdrawn blocks are freed.
void claimServer(RFXWLMCB* control);

// One pass: waits up to waitMs for the wake event, then answers every posted request with the
// exit (null: answered unchanged) and frees the withdrawn blocks. cache: this process's
// mapping of the cluster cache. The number of requests answered.
uint32_t servePass(RFXWLMCB* control, const void* cache, XKCLWL_EXIT* exit, uint32_t waitMs);

// Bytes of the control set's blocks in use (for the test of the set's size).
uint32_t requestBlocks(RFXWLMCB* control);

}  // namespace xkwlm

#endif
