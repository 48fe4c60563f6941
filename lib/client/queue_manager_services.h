/* Internal header of the channel code: the queue manager's own services that channel support
 * calls. A channel process binds them to the queue manager's libraries; the client libraries
 * to their replacements (request/queue_manager_stubs.cpp). Completion code and reason are
 * written through the last two arguments, as the queuing interface does. */
#ifndef XK_CLIENT_QUEUE_MANAGER_SERVICES_H
#define XK_CLIENT_QUEUE_MANAGER_SERVICES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

XCS_EXPORT void lpiQueryHpool(int32_t hconn, HSUBPOOL* subpool, int32_t* compCode,
                              int32_t* reason);
XCS_EXPORT uint32_t lpiGetDefaultQmgrName(char* qmgrName);
XCS_EXPORT void lpiSPIAdoptUser(int32_t hconn, int32_t option, void* arguments,
                                int32_t* compCode, int32_t* reason);
XCS_EXPORT void lpiSPIAlter(int32_t hconn, int32_t phase, void* lcno, int32_t* compCode,
                            int32_t* reason);
XCS_EXPORT void lpiSPIQueryUuid(int32_t hconn, void* uuid, int32_t* compCode, int32_t* reason);
XCS_EXPORT void lpiSPIQueryOffset(int32_t hconn, void* offset, int32_t* compCode,
                                  int32_t* reason);

XCS_END_C

#endif
