/* Platform stand-in of the queue manager, libxkm: the process's connections to queue-manager
 * daemons. A connection belongs to the thread (and the process) that made it; each thread has
 * at most one per queue manager. */
#ifndef XK_PLATFORM_QMGR_CLIENT_CONNECTION_H
#define XK_PLATFORM_QMGR_CLIENT_CONNECTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "wire.h"

namespace xkqm {

// Connects to the named queue manager (blank: the default one) with a connect mode and
// options. Sets the handle, completion code and reason; reason 2002 gives the thread's existing
// handle.
void connectQmgr(const char* name48, int32_t mode, int32_t options, int32_t* hconn,
                 int32_t* compCode, int32_t* reason);

// Sends one request on the calling thread's connection and reads the reply's fields into
// `reply` (completion code and reason already taken off). On an unknown handle, a handle of
// another thread or process, or a broken connection, fails with 2018 or 2009.
bool callQmgr(int32_t hconn, FrameWriter& request, FrameReader*& reply, int32_t* compCode,
              int32_t* reason);

// True when the handle is a connection of the calling thread.
bool ownsConnection(int32_t hconn);

// The queue manager of a connection of the calling thread; false for any other handle.
bool connectionQmgr(int32_t hconn, std::string& name);

// Ends the connection: sends the disconnect when it is still up and forgets the handle.
void disconnectQmgr(int32_t* hconn, int32_t* compCode, int32_t* reason);

}  // namespace xkqm

#endif
