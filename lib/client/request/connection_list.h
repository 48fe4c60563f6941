/* Internal header of the client queuing interface: the connection list as the connect code
 * walks and extends it, under the list lock. */
#ifndef XK_CLIENT_REQUEST_CONNECTION_LIST_H
#define XK_CLIENT_REQUEST_CONNECTION_LIST_H

#include "connection.h"

namespace xk {

// Holds the list mutex for a scope (when the process needs it).
class ConnectionListLock {
 public:
  ConnectionListLock();
  ~ConnectionListLock();
  ConnectionListLock(const ConnectionListLock&) = delete;
  ConnectionListLock& operator=(const ConnectionListLock&) = delete;

 private:
  bool held_ = false;
};

// With the lock held: the record of this name and thread, or null.
RXKC* findConnection(const char* qmgrName, XIHT* owner);
// With the lock held: a zeroed record with the next handle at the list head, flagged as
// having a call in progress; null when there is no storage.
RXKC* newConnection(const char* qmgrName, XIHT* owner);

}  // namespace xk

#endif
