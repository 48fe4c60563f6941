/* Internal header for every subsystem: value queries about the process and a subpool. */
#ifndef XK_CS_PROCESS_QUERY_H
#define XK_CS_PROCESS_QUERY_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Value ids of xcsQueryValueForSubpool. */
enum {
  xcsQV_USER_NAME = 1,
  xcsQV_PID_BINARY = 2,
  xcsQV_BIN_DIR = 3,
  xcsQV_NOTHING = 4,
  xcsQV_UID = 5,
  xcsQV_DATA_PATH = 6,
  xcsQV_PREFIX = 10,
  xcsQV_PID = 11,
  xcsQV_PROGRAM_NAME = 12,
  xcsQV_LIB_DIR = 13,
  xcsQV_INSTALL_ROOT = 14,
  xcsQV_ZEROES = 15,
  xcsQV_CREATOR_PID = 16
};

/* Character values are copied without their NUL and the rest of the buffer is zeroed;
 * *length becomes the value's full length. xecU_W_TRUNCATED when the buffer is shorter. */
xecReturnCode xcsQueryValueForSubpool(HSUBPOOL subpool, uint16_t valueId, void* buffer,
                                      uint16_t* length);
/* Value 4 of a queue manager's subpool belongs to the queue manager: its library registers the
 * query that answers it (non-zero while the queue manager stops). Without one, and for the
 * system and mini subpools, value 4 is zero. */
typedef uint8_t (*xcsQmgrStoppingQuery)(HSUBPOOL subpool);
void xcsRegisterQmgrStoppingQuery(xcsQmgrStoppingQuery query);
/* The program's short name, NUL-ended within length; 0 or more on success, -1 on failure. */
int xihQueryProgramName(char* buffer, uint16_t length);

XCS_END_C

#endif
