/* Interim: calls of the trace control into services whose
 * headers have not landed yet, declared with the names and signatures those services
 * publish. Each line moves to the owner's header once it exists, and the weak bodies in
 * interim_services.cpp give way to the owners' definitions as soon as those are linked. */
#ifndef XK_CS_INTERIM_SERVICES_H
#define XK_CS_INTERIM_SERVICES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* subpools: 0 when this process is connected to a subpool of that name, else
 * xecI_E_NO_SUCH_SUBPOOL */
xecReturnCode xihIsSubpoolConn(const char* name);

XCS_END_C

#endif
