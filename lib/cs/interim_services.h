/* Interim: calls of the configuration, loader and conversion code into services whose
 * headers have not landed yet, declared with the names and signatures those services
 * publish. Each line moves to the owner's header once it exists, and the weak bodies in
 * interim_services.cpp give way to the owners' definitions as soon as those are linked. */
#ifndef XK_CS_INTERIM_SERVICES_H
#define XK_CS_INTERIM_SERVICES_H

#include <stdint.h>

#include "cs_types.h"
#include "process_query.h"
#include "startup.h"

XCS_BEGIN_C

/* error log and standard error */
XCS_EXPORT xecReturnCode xcsDisplayMessageForSubpool(HSUBPOOL subpool, uint32_t messageId,
                                                     XMSA inserts, uint32_t destination);

XCS_END_C

#endif
