/* Internal header for every subsystem: quick cells.
 *
 * Small fixed-size records in shared memory, handed out from a quick-cell block: a chain of
 * extents (blocks of a set), each a bitmap and a fixed number of cell slots. An extent whose
 * cells are all free again is removed at once, unless it is the block's first extent, which
 * lives as long as the block. */
#ifndef XK_CS_QUICK_CELLS_H
#define XK_CS_QUICK_CELLS_H

#include <stdint.h>

#include "storage_handles.h"

XCS_BEGIN_C

xecReturnCode xcsAllocateQuickCellBlock(HSHMEMS set, uint32_t cellSize, uint32_t cellsPerExtent,
                                        HQCB* block);
xecReturnCode xcsFreeQuickCellBlock(HSHMEMS set, HQCB block);
xecReturnCode xcsAllocateQuickCell(HQCB block, HQC* cell);
xecReturnCode xcsFreeQuickCell(HQCB block, HQC cell);
/* The address of a cell's data; NULL_HQC gives a null address. Untraced and unlocked. */
xecReturnCode xcsHQCtoPTRFn(HQC cell, void** address);

/* Locates an address among the extents attached in this process, as a cell record: its data
 * offset is the address's distance from the extent less a block header, its extent the
 * segment's shmid at offset 0. */
xecReturnCode xcsPTRtoHSHMEMB(const void* address, HQC* record);
/* "<extent shmid>_<offset of the cell data in the extent>", in one static buffer. */
const char* xllDisplayHQCasString(uint32_t cell, uint32_t dataOffset, uint32_t extentOffset,
                                  int32_t extentShmid);
/* The same text for an address, or "<BadPtr>". */
const char* xllDisplayHSHMEMBasString(const void* address);

XCS_END_C

#endif
