/* Internal header of the shared storage: what a process keeps about the sets it uses.
 *
 * A connection record lists the threads of this process that use a set and the set's extents
 * attached here; the connected-set list of the control block holds one entry per set, guarded
 * by the control block's thread mutex. */
#ifndef XK_CS_CONNECTION_H
#define XK_CS_CONNECTION_H

#include <stdint.h>

#include <vector>

#include "shared_records.h"

namespace xk {

struct AttachedExtent {
  int32_t shmid;
  uint8_t* address;
};

struct ConnectionRecord {
  std::vector<uint32_t> threads;         // thread numbers registered with the set
  std::vector<AttachedExtent> extents;   // sorted by shmid
};

struct SetConnection {
  HSUBPOOL subpool;
  xstSetControlBlock* set;
  HSHMEMS handle;
  int32_t firstShmid;
  ConnectionRecord* record;
};

// Extents of a record. add keeps the list sorted; remove also invalidates the threads' look-
// aside slot of that shmid.
uint8_t* findAttached(const ConnectionRecord& r, int32_t shmid);
void addAttached(ConnectionRecord& r, int32_t shmid, uint8_t* address);
bool removeAttached(ConnectionRecord& r, int32_t shmid);

// Registration of the calling thread: xecS_W_ALREADY_CONNECTED, xecS_E_NOT_CONNECTED.
xecReturnCode registerThread(ConnectionRecord& r);
xecReturnCode unregisterThread(ConnectionRecord& r);

// The connected-set list of this process; the caller holds the list's mutex.
class ConnectedSets {
 public:
  // Takes the control block's thread mutex for the scope.
  ConnectedSets();
  ~ConnectedSets();
  ConnectedSets(const ConnectedSets&) = delete;
  ConnectedSets& operator=(const ConnectedSets&) = delete;
  bool locked() const { return locked_; }

  SetConnection* byShmid(int32_t firstShmid) const;
  SetConnection* byName(const HSUBPOOL& subpool, const char* name) const;
  xecReturnCode add(const SetConnection& c);
  void remove(int32_t firstShmid);  // frees the entry, not its record
  uint32_t count() const;
  SetConnection* at(uint32_t i) const;

 private:
  bool locked_;
};

// Attaches (when needed) the extent of a block and gives the block header's address.
xecReturnCode blockHeaderAddress(const HSHMEMB& block, ConnectionRecord& r, xstBlockHeader** out);

}  // namespace xk

XCS_BEGIN_C
/* The address of a block's data; attaches its extent on first use. */
xecReturnCode xcsHSHMEMBtoPTRFn(const HSHMEMB* block, void** address);
XCS_END_C

#endif
