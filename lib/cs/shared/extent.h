/* Internal header of the shared storage: extents and their key files.
 *
 * An extent is one System V segment of a set, found by any process through the key of its
 * key file <prefix>/qmgrs/<subpool>/shmem/<set>.<nnn>. */
#ifndef XK_CS_EXTENT_H
#define XK_CS_EXTENT_H

#include <stdint.h>

#include <string>

#include "connection.h"

namespace xk {

// Segments and key files are never world-writable.
constexpr int kExtentMode = 0660;

std::string extentKeyPath(const char* prefix, const char* subpool, const char* set, uint32_t n);

xecReturnCode xstCreateExtent(const char* path, uint32_t size, int32_t* shmid, uint8_t** address,
                              ConnectionRecord& r);
xecReturnCode xstConnectExtent(int32_t shmid, uint8_t** address, ConnectionRecord& r);
xecReturnCode xstConnectExtentViaFile(const char* path, uint8_t** address, int32_t* shmid,
                                      ConnectionRecord& r);
xecReturnCode xstDisconnectExtent(uint8_t* address, ConnectionRecord& r);
xecReturnCode xstDestroyExtentBySHMID(ConnectionRecord& r, int32_t shmid);

inline xstExtentHeader* extentHeader(uint8_t* address) {
  return reinterpret_cast<xstExtentHeader*>(address);
}

// The extent list of a set; its lock is taken by the callers except where noted.
void xstInitExtentList(xstExtentList* list);
xecReturnCode xstAddExtentToList(xstExtentList* list, const xstExtentHeader* extent);
// These take the list's lock themselves.
xecReturnCode xstConnectToAllExtents(xstExtentList* list, int32_t skip, ConnectionRecord& r);
xecReturnCode xstDisconnectFromAllExtentsOnList(int32_t first, xstExtentList* list,
                                                ConnectionRecord& r);
xecReturnCode xstDestroyAllExtentsOnList(xstExtentList* list, ConnectionRecord& r);

}  // namespace xk

#endif
