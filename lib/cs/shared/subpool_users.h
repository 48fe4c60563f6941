/* Internal header for every subsystem: the processes that use a shared subpool.
 *
 * Each connected process has a connector cell in the subpool, a quick cell of the subpool's
 * connector-cell block; the cells form a list from the control block's first-connector handle.
 * The list is read and changed only under the machine-wide subpools lock. */
#ifndef XK_CS_SUBPOOL_USERS_H
#define XK_CS_SUBPOOL_USERS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "subpool_memory.h"

XCS_BEGIN_C

typedef struct xihConnectorCell {
  HQC next; /* NULL_HQC ends the list */
  uint32_t pid;
  uint32_t count; /* threads of that process that opened the subpool */
} xihConnectorCell;

/* 1 while the process exists and, as far as this process can see, still has the subpool's
 * memory attached: a process id that was reused by an unrelated process is no user. */
uint32_t xihSubpoolUserAlive(const XIHQ* subpool, pid_t pid);
/* 1 when the process is attached to the segment, 0 when it is not or does not exist, -1 when
 * its mappings cannot be read. */
int32_t xstProcessAttached(pid_t pid, int32_t shmid);

XCS_END_C

static_assert(sizeof(xihConnectorCell) == 52 && offsetof(xihConnectorCell, pid) == 44,
              "connector cell");

#ifdef __cplusplus
namespace xk {

// Visits the connector cells in list order: visit(handle, cell, previous cell or null) returns
// false to stop. A cell that cannot be resolved ends the walk with xecSTOP.
template <class Visit>
xecReturnCode eachConnector(const XIHQ* q, Visit visit);

}  // namespace xk

#include "quick_cells.h"
#include "return_codes.h"

template <class Visit>
xecReturnCode xk::eachConnector(const XIHQ* q, Visit visit) {
  xihConnectorCell* previous = nullptr;
  for (HQC at = q->firstConnector; !isNull(at.extent);) {
    void* p = nullptr;
    if (xcsHQCtoPTRFn(at, &p) != 0 || p == nullptr) return xecSTOP;
    auto* cell = static_cast<xihConnectorCell*>(p);
    HQC next = cell->next;
    if (!visit(at, cell, previous)) return 0;
    previous = cell;
    at = next;
  }
  return 0;
}
#endif

#endif
